// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Test levels: the built-in parameter sets "level_0" to "level_4" and the
// per-process store that answers for the level that is current.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_PARAMS_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_PARAMS_HH

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace TestParameters {

// Declares the values a test level sets and a singleton that hands them out. Code reaches the
// store through instance(), because the constructor is private and copying is deleted.
// LevelParameters groups one level's values, while the store holds its values in separate maps
// keyed by string, next to a default for each kind. reduction_factor has no counterpart in the
// store.
struct LevelParameters {
  std::vector<size_t> memory_sizes;
  std::vector<int> block_sizes;
  int iterations;
  int warmups;
  size_t max_memory;
  double reduction_factor;
};

extern std::vector<size_t> level_0_memory_sizes;
extern std::vector<size_t> level_1_memory_sizes;
extern std::vector<size_t> level_2_memory_sizes;
extern std::vector<size_t> level_3_memory_sizes;
extern std::vector<size_t> level_4_memory_sizes;
extern std::vector<int> level_0_block_sizes;
extern std::vector<int> level_1_block_sizes;
extern std::vector<int> level_2_block_sizes;
extern std::vector<int> level_3_block_sizes;
extern std::vector<int> level_4_block_sizes;

std::map<std::string, LevelParameters> initializeLevelParameters();

}  // namespace TestParameters

class TestParameterStore {
 public:
  static TestParameterStore& instance();

  TestParameterStore(const TestParameterStore&) = delete;
  TestParameterStore& operator=(const TestParameterStore&) = delete;

  void initialize();
  void loadLevelConfig(const std::string& levelName);

  const std::vector<size_t>& getMemorySizesForCurrentLevel() const;
  const std::vector<int>& getBlockSizesForCurrentLevel() const;
  int getIterationsForCurrentLevel() const;
  int getWarmupsForCurrentLevel() const;
  size_t getMaxMemoryForCurrentLevel() const;

  void clear();
  const std::string& getCurrentLevel() const { return currentLevel_; }
  // Empties the name alone; the maps and defaults stay as they are.
  void resetCurrentLevel() { currentLevel_.clear(); }

 private:
  TestParameterStore() = default;

  std::string currentLevel_;
  std::map<std::string, std::vector<size_t>> memorySizes_;
  std::map<std::string, std::vector<int>> blockSizes_;
  std::map<std::string, int> iterations_;
  std::map<std::string, int> warmups_;
  std::map<std::string, size_t> maxMemory_;
  // Unlike the three numeric defaults below, the two default lists start out empty.
  std::vector<size_t> defaultMemorySizes_;
  std::vector<int> defaultBlockSizes_;
  int defaultIterations_ = 1000;
  int defaultWarmups_ = 100;
  // This is 2 to the power 31, one more than a 32-bit int can hold, hence size_t and the unsigned
  // suffix.
  size_t defaultMaxMemory_ = 2147483648ull;
};

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_PARAMS_HH
