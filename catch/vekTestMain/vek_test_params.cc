// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_test_params.hh"

#include "vek_test_common.hh"

namespace TestParameters {

// Holds the built-in parameters of five test levels and hands out those of the current one.
// initializeLevelParameters gathers the lists below into one record per level, and initialize
// spreads these records over one map per parameter, keyed by level name. loadLevelConfig only
// selects a name; the getters look it up on each call and fall back to defaults taken from
// level_0. So initialize has to run before a level is loaded, and again after clear.
std::vector<size_t> level_0_memory_sizes = {1024, 1048576, 10485760};
std::vector<size_t> level_1_memory_sizes = {1024, 4096, 65536, 1048576, 10485760, 52428800, 104857600};
std::vector<size_t> level_2_memory_sizes = {64,        256,       1024,       4096,         16384,
                                            65536,     262144,    1048576,    10485760,     52428800,
                                            104857600, 524288000, 1073741824, 2147483648ull};
std::vector<size_t> level_3_memory_sizes = {104857600, 1073741824, 2147483648ull};
std::vector<size_t> level_4_memory_sizes = {268435456, 536870912, 1073741824, 2147483648ull, 4294967296ull};

std::vector<int> level_0_block_sizes = {64, 256};
std::vector<int> level_1_block_sizes = {32, 64, 128, 256, 512, 1024};
std::vector<int> level_2_block_sizes = {32, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
std::vector<int> level_3_block_sizes = {256, 512, 1024};
std::vector<int> level_4_block_sizes = {256, 512, 1024};

std::map<std::string, LevelParameters> initializeLevelParameters() {
  std::map<std::string, LevelParameters> levels;
  // The values are positional and must follow the member order of LevelParameters. The vectors are
  // copied, so a change to the lists above shows up only after the next initialize.
  levels["level_0"] = {level_0_memory_sizes, level_0_block_sizes, 100, 10, 1073741824ull, 0.1};
  levels["level_1"] = {level_1_memory_sizes, level_1_block_sizes, 1000, 100, 4294967296ull, 0.1};
  levels["level_2"] = {level_2_memory_sizes, level_2_block_sizes, 5, 5, 8589934592ull, 0.1};
  levels["level_3"] = {level_3_memory_sizes, level_3_block_sizes, 5, 5, 2147483648ull, 100.0};
  levels["level_4"] = {level_4_memory_sizes, level_4_block_sizes, 10, 5, 4294967296ull, 100.0};
  return levels;
}

}  // namespace TestParameters

TestParameterStore& TestParameterStore::instance() {
  // Built on the first call, so it does not depend on the initialisation order of globals in
  // different source files.
  static TestParameterStore inst;
  return inst;
}

void TestParameterStore::initialize() {
  const auto levels = TestParameters::initializeLevelParameters();
  for (const auto& [name, params] : levels) {
    // Assignment by key replaces an existing entry, so running this again restores the built-in
    // values without duplicates.
    memorySizes_[name] = params.memory_sizes;
    blockSizes_[name] = params.block_sizes;
    iterations_[name] = params.iterations;
    warmups_[name] = params.warmups;
    maxMemory_[name] = params.max_memory;
    VT_LOG("[TestParameterStore] %s: %zu memory sizes, %zu block sizes, %d iterations\n", name.c_str(),
           params.memory_sizes.size(), params.block_sizes.size(), params.iterations);
  }

  // The defaults are separate copies, which is why they outlive clear. defaultMaxMemory_ is not
  // among them and keeps the value it already had.
  if (memorySizes_.count("level_0") != 0) {
    defaultMemorySizes_ = memorySizes_["level_0"];
    defaultBlockSizes_ = blockSizes_["level_0"];
    defaultIterations_ = iterations_["level_0"];
    defaultWarmups_ = warmups_["level_0"];
  } else {
    defaultMemorySizes_ = {1024, 1048576, 10485760};
    defaultBlockSizes_ = {64, 256};
    VT_LOG("[TestParameterStore] Warning: No level_0 defined, using hardcoded defaults\n%s", "");
  }
  VT_LOG("[TestParameterStore] Initialization complete - %zu levels loaded\n", levels.size());
}

void TestParameterStore::loadLevelConfig(const std::string& levelName) {
  // Set before the search, so an unknown name becomes current too: after "level_9" the getters
  // find no entry and return the defaults.
  currentLevel_ = levelName;
  const auto memory = memorySizes_.find(levelName);
  if (memory == memorySizes_.end()) {
    VT_LOG("[TestParameterStore] Warning: Level '%s' not found, using defaults\n", levelName.c_str());
    return;
  }

  VT_LOG("[TestParameterStore] Activating level: %s\n", levelName.c_str());
  const auto& sizes = memory->second;
  if (sizes.empty()) {
    VT_LOG("[TestParameterStore]   Memory sizes: 0 (empty)\n%s", "");
  } else {
    // front and back are the smallest and largest size only because the lists are written in
    // ascending order; keep new entries sorted, or this range misleads.
    VT_LOG("[TestParameterStore]   Memory sizes: %zu (%zu bytes to %zu bytes)\n", sizes.size(), sizes.front(),
           sizes.back());
  }
  const auto blocks = blockSizes_.find(levelName);
  if (blocks == blockSizes_.end() || blocks->second.empty()) {
    VT_LOG("[TestParameterStore]   Block sizes: 0 (empty)\n%s", "");
  } else {
    VT_LOG("[TestParameterStore]   Block sizes: %zu (%d to %d)\n", blocks->second.size(),
           blocks->second.front(), blocks->second.back());
  }
  const auto iterations = iterations_.find(levelName);
  if (iterations != iterations_.end()) {
    VT_LOG("[TestParameterStore]   Iterations: %d\n", iterations->second);
  }
}

namespace {

// The current level's entry of `map`, or `fallback` when no level is active
// or the level is not in the map.
template <typename Map, typename Value>
const Value& lookup(const std::string& level, const Map& map, const Value& fallback) {
  // An empty name means no level was selected, as before the first load or after clear.
  if (level.empty() || map.empty()) return fallback;
  const auto entry = map.find(level);
  // Both branches must have the same type. If the map held int and the fallback were size_t, the
  // conditional would create a temporary and the returned reference would dangle. A level whose
  // list is empty yields that empty list, not the fallback.
  return entry == map.end() ? fallback : entry->second;
}

}  // namespace

// The reference points into the store, so callers should not hold it across clear or another
// initialize.
const std::vector<size_t>& TestParameterStore::getMemorySizesForCurrentLevel() const {
  return lookup(currentLevel_, memorySizes_, defaultMemorySizes_);
}

const std::vector<int>& TestParameterStore::getBlockSizesForCurrentLevel() const {
  return lookup(currentLevel_, blockSizes_, defaultBlockSizes_);
}

int TestParameterStore::getIterationsForCurrentLevel() const {
  return lookup(currentLevel_, iterations_, defaultIterations_);
}

int TestParameterStore::getWarmupsForCurrentLevel() const {
  return lookup(currentLevel_, warmups_, defaultWarmups_);
}

size_t TestParameterStore::getMaxMemoryForCurrentLevel() const {
  return lookup(currentLevel_, maxMemory_, defaultMaxMemory_);
}

// The defaults stay, so the getters still answer afterwards, with level_0 values for sizes,
// iterations and warmups once initialize has run. Loading a level now only logs the not-found
// warning until initialize fills the maps again.
void TestParameterStore::clear() {
  currentLevel_.clear();
  memorySizes_.clear();
  blockSizes_.clear();
  iterations_.clear();
  warmups_.clear();
  maxMemory_.clear();
}
