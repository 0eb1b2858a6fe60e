// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// In-process tests of the harness classes: test levels, the test context's
// module table and worker-thread results, the feature tables and the child
// process runner.
#include <sys/wait.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arch.h"
#include "vek_test_common.hh"
#include "vek_test_context.hh"
#include "vek_test_features.hh"
#include "vek_test_params.hh"
#include "vek_test_process.hh"

namespace fs = std::filesystem;

namespace {

// Holds copies of the store's answers, so an earlier state can still be compared after the store
// has changed.
struct StoreSnapshot {
  std::vector<size_t> memorySizes;
  std::vector<int> blockSizes;
  int iterations;
  int warmups;
  size_t maxMemory;
};

// The braces fill the members in declaration order. iterations and warmups are both int, so
// swapping the two calls would still compile and give wrong answers.
StoreSnapshot snapshot() {
  const auto& store = TestParameterStore::instance();
  return {store.getMemorySizesForCurrentLevel(), store.getBlockSizesForCurrentLevel(),
          store.getIterationsForCurrentLevel(), store.getWarmupsForCurrentLevel(),
          store.getMaxMemoryForCurrentLevel()};
}

// Taken during static initialisation, before the level listener has filled
// the store: what a freshly built store answers.
const StoreSnapshot beforeInitialize = snapshot();

// These repeat the level_0 row of the table below, because the store also falls back on them when
// no usable level is current.
const std::vector<size_t> kLevel0Sizes{1024, 1048576, 10485760};
const std::vector<int> kLevel0Blocks{64, 256};

// Leaves the store as the listener's run start does, whatever a test did to it.
struct StoreReset {
  // As a destructor this also runs when a REQUIRE throws out of the test. Both calls are needed:
  // initialize brings back levels that clear removed, and resetCurrentLevel drops the level the
  // test activated.
  ~StoreReset() {
    auto& store = TestParameterStore::instance();
    store.initialize();
    store.resetCurrentLevel();
  }
};

}  // namespace

// The values differ from level_0's 100 iterations and 10 warmups, so this also shows that the
// snapshot was taken before the store was filled.
TEST_CASE("Parameters: a store that was never initialised answers with the built-in defaults") {
  CHECK(beforeInitialize.memorySizes.empty());
  CHECK(beforeInitialize.blockSizes.empty());
  CHECK(beforeInitialize.iterations == 1000);
  CHECK(beforeInitialize.warmups == 100);
  CHECK(beforeInitialize.maxMemory == 2147483648ull);
}

TEST_CASE("Parameters: the built-in levels hold the table's values") {
  struct Row {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<int> blocks;
    int iterations;
    int warmups;
    size_t maxMemory;
    double reductionFactor;
  };
  // Catch2 runs the whole test case once for each row. A row must differ from the no-level
  // defaults somewhere to prove that its level was found: level_0 does so only by its ceiling,
  // 1073741824 against 2147483648, while level_3 has the default ceiling but 5 iterations instead
  // of 100.
  const Row row = GENERATE(values<Row>({
      {"level_0", {1024, 1048576, 10485760}, {64, 256}, 100, 10, 1073741824ull, 0.1},
      {"level_1",
       {1024, 4096, 65536, 1048576, 10485760, 52428800, 104857600},
       {32, 64, 128, 256, 512, 1024},
       1000,
       100,
       4294967296ull,
       0.1},
      {"level_2",
       {64, 256, 1024, 4096, 16384, 65536, 262144, 1048576, 10485760, 52428800, 104857600, 524288000,
        1073741824, 2147483648ull},
       {32, 64, 96, 128, 192, 256, 384, 512, 768, 1024},
       5,
       5,
       8589934592ull,
       0.1},
      {"level_3", {104857600, 1073741824, 2147483648ull}, {256, 512, 1024}, 5, 5, 2147483648ull, 100.0},
      {"level_4",
       {268435456, 536870912, 1073741824, 2147483648ull, 4294967296ull},
       {256, 512, 1024},
       10,
       5,
       4294967296ull,
       100.0},
  }));
  CAPTURE(row.name);

  const auto levels = TestParameters::initializeLevelParameters();
  // Five levels for five rows: a level added to the table without a row here fails this check.
  REQUIRE(levels.size() == 5);
  REQUIRE(levels.count(row.name) == 1);
  const auto& level = levels.at(row.name);
  CHECK(level.memory_sizes == row.sizes);
  CHECK(level.block_sizes == row.blocks);
  CHECK(level.iterations == row.iterations);
  CHECK(level.warmups == row.warmups);
  CHECK(level.max_memory == row.maxMemory);
  // Compared without a tolerance: 0.1 has no exact binary form, so the table must hold the very
  // double that the literal gives. The snapshot has no such field, so the factor is checked only
  // here.
  CHECK(level.reduction_factor == row.reductionFactor);

  // The store answers with the same values once the level is current.
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  store.loadLevelConfig(row.name);
  CHECK(store.getCurrentLevel() == row.name);
  const auto answer = snapshot();
  CHECK(answer.memorySizes == row.sizes);
  CHECK(answer.blockSizes == row.blocks);
  CHECK(answer.iterations == row.iterations);
  CHECK(answer.warmups == row.warmups);
  CHECK(answer.maxMemory == row.maxMemory);
}

// With no level the ceiling is 2147483648, twice the 1073741824 that level_0 itself sets, although
// sizes, blocks, iterations and warmups are those of level_0.
TEST_CASE("Parameters: without a current level the defaults come from level_0 but the ceiling does not") {
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  store.resetCurrentLevel();
  const auto none = snapshot();
  CHECK(none.memorySizes == kLevel0Sizes);
  CHECK(none.blockSizes == kLevel0Blocks);
  CHECK(none.iterations == 100);
  CHECK(none.warmups == 10);
  CHECK(none.maxMemory == 2147483648ull);

  // Making level_0 current changes the ceiling, which tells "no level" and "level_0" apart.
  store.loadLevelConfig("level_0");
  CHECK(store.getMaxMemoryForCurrentLevel() == 1073741824ull);
}

TEST_CASE("Parameters: an unlisted or empty level name is kept and answered with the defaults") {
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  // as<std::string> turns the literals into strings. "Level_2" and "level_2 " show that the lookup
  // is exact in case and spacing, and "3" that a bare number is not taken for level_3.
  const std::string name = GENERATE(as<std::string>{}, "level_9", "", "3", "Level_2", "level_2 ");
  CAPTURE(name);
  // Activated first so that leftovers would show: if an unknown name kept the previous level's
  // values, the answers below would be 10 iterations and a ceiling of 4294967296.
  store.loadLevelConfig("level_4");
  store.loadLevelConfig(name);
  CHECK(store.getCurrentLevel() == name);
  const auto answer = snapshot();
  CHECK(answer.memorySizes == kLevel0Sizes);
  CHECK(answer.blockSizes == kLevel0Blocks);
  CHECK(answer.iterations == 100);
  CHECK(answer.warmups == 10);
  CHECK(answer.maxMemory == 2147483648ull);
}

TEST_CASE("Parameters: a second initialize leaves the same five levels") {
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  store.initialize();
  const auto levels = TestParameters::initializeLevelParameters();
  for (const auto& [name, level] : levels) {
    CAPTURE(name);
    store.loadLevelConfig(name);
    CHECK(store.getMemorySizesForCurrentLevel() == level.memory_sizes);
    CHECK(store.getIterationsForCurrentLevel() == level.iterations);
  }
  // One past the last level, so it falls back to level_0's 100 iterations.
  store.loadLevelConfig("level_5");
  CHECK(store.getIterationsForCurrentLevel() == 100);
}

// After clear the store answers 100 iterations, not the 1000 of a store that was never
// initialised, so the two empty states are not the same.
TEST_CASE("Parameters: clear empties the levels but keeps the level_0 defaults") {
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  store.loadLevelConfig("level_2");
  store.clear();
  CHECK(store.getCurrentLevel().empty());
  CHECK(store.getIterationsForCurrentLevel() == 100);
  // The level is gone from the maps: activating it finds nothing.
  store.loadLevelConfig("level_2");
  // The name is kept although nothing was found. A level_2 that had survived would give 5
  // iterations and a ceiling of 8589934592.
  CHECK(store.getCurrentLevel() == "level_2");
  CHECK(store.getIterationsForCurrentLevel() == 100);
  CHECK(store.getMemorySizesForCurrentLevel() == kLevel0Sizes);
  CHECK(store.getMaxMemoryForCurrentLevel() == 2147483648ull);
}

TEST_CASE("Parameters: resetCurrentLevel drops only the current level") {
  StoreReset reset;
  auto& store = TestParameterStore::instance();
  store.initialize();
  store.loadLevelConfig("level_1");
  store.resetCurrentLevel();
  CHECK(store.getCurrentLevel().empty());
  CHECK(store.getIterationsForCurrentLevel() == 100);
  // Unlike after clear, the level can be activated again without initialize: 1000 is level_1's own
  // value, not the default 100.
  store.loadLevelConfig("level_1");
  CHECK(store.getIterationsForCurrentLevel() == 1000);
}

TEST_CASE("Context: platform flags and current path") {
  auto& context = TestContext::get();
  CHECK(&context == &TestContext::get());
  CHECK(context.isLinux());
  CHECK(context.isOrv());
  CHECK_FALSE(context.isWindows());
  CHECK_FALSE(context.isZyn());
  CHECK(context.currentPath() == fs::current_path().native());
}

TEST_CASE("Context: looking up an untracked name neither finds nor inserts anything") {
  auto& context = TestContext::get();
  CHECK(context.getFunction("never tracked") == nullptr);
  CHECK(context.getFunction("") == nullptr);
  // An inserted empty entry would hold a null module, which does not unload.
  CHECK_NOTHROW(context.cleanContext());
}

#ifdef HARNESS_CODE_OBJECT
namespace {

// Plain handles with no destructor: whoever receives them must unload the module or hand it to the
// context. The function belongs to the module and must not be used after the unload.
struct Loaded {
  vekModule_t module = nullptr;
  vekFunction_t function = nullptr;
};

// Each call loads the code object again, so a test can hold several modules at once. The kernel is
// found by its plain name because it is declared extern "C". A failed REQUIRE here ends the
// calling test.
Loaded loadKernel() {
  Loaded loaded;
  REQUIRE(vekModuleLoad(&loaded.module, HARNESS_CODE_OBJECT) == vekSuccess);
  REQUIRE(vekModuleGetFunction(&loaded.function, loaded.module, "harness_kernel") == vekSuccess);
  return loaded;
}

}  // namespace

TEST_CASE("Context: cleanContext unloads every tracked module, the last one tracked under each name") {
  auto& context = TestContext::get();
  const Loaded first = loadKernel();
  const Loaded second = loadKernel();
  const Loaded other = loadKernel();
  context.trackRtcState("kernel", first.module, first.function);
  // Tracking under a name already in use replaces the entry, so from here on the context no longer
  // knows first.module and the test has to unload it itself.
  context.trackRtcState("kernel", second.module, second.function);
  context.trackRtcState("other", other.module, other.function);
  CHECK(context.getFunction("kernel") == second.function);
  CHECK(context.getFunction("other") == other.function);

  CHECK_NOTHROW(context.cleanContext());
  // The handle is only compared, never launched, since its module has just been unloaded.
  CHECK(context.getFunction("kernel") == second.function);
  // Unloaded modules are refused; the replaced one was never touched.
  CHECK(vekModuleUnload(second.module) != vekSuccess);
  CHECK(vekModuleUnload(other.module) != vekSuccess);
  // Success here proves that the module was still loaded, and also releases it.
  CHECK(vekModuleUnload(first.module) == vekSuccess);

  // The entries stay in the table; main unloads them again at exit, so they
  // must name live modules by then.
  const Loaded again = loadKernel();
  const Loaded otherAgain = loadKernel();
  context.trackRtcState("kernel", again.module, again.function);
  context.trackRtcState("other", otherAgain.module, otherAgain.function);
}
#endif

TEST_CASE("Context: worker-thread results that finalising accepts") {
  auto& context = TestContext::get();
  // The results belong to the one shared context, so this fails if an earlier test left an error
  // behind.
  CHECK_FALSE(context.hasErrorOccured());
  // Finalising an empty list passes and reports nothing.
  VEK_CHECK_THREAD_FINALIZE();
  CHECK_FALSE(context.hasErrorOccured());

  // Joining before the flag is read makes sure that the result has been recorded. Unlike 801
  // below, this code does not raise the flag at all.
  std::thread peer([] { VEK_CHECK_THREAD(vekErrorPeerAccessAlreadyEnabled); });
  peer.join();
  CHECK_FALSE(context.hasErrorOccured());

  // 801 raises the flag when recorded, yet finalising accepts it.
  std::thread notSupported([] { VEK_CHECK_THREAD(vekErrorNotSupported); });
  notSupported.join();
  CHECK(context.hasErrorOccured());

  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([] {
      // Eight threads record 100 results each at the same time, so the context's list has to
      // withstand concurrent additions.
      for (int j = 0; j < 100; ++j) VEK_CHECK_THREAD(vekSuccess);
    });
  for (auto& worker : workers) worker.join();

  // Takes in 802 results: one peer-access code, one 801 and 800 successes. It must also lower the
  // flag that the 801 raised, which the next line checks.
  VEK_CHECK_THREAD_FINALIZE();
  CHECK_FALSE(context.hasErrorOccured());
}

TEST_CASE("Features: every specific architecture maps to its family") {
  // The emulator's catalogue is the platform's one list of architectures;
  // the harness's table must say the same, name for name.
  size_t count = 0;
  std::set<std::string> known;
  for (const auto& family : vekemu::archCatalogue()) {
    for (const std::string name : family.names) {
      CAPTURE(name);
      // A marker value: it shows that a successful lookup writes the family, and in the tests
      // below that a refused one leaves the string alone.
      std::string out = "unchanged";
      CHECK(getGenericTarget(name, out));
      CHECK(out == family.family);
      // The device number -1 is harmless beside a name; it matters only when the name is null.
      CHECK(isGenericTargetSupported(name.c_str(), -1));
      CHECK(isGenericTargetSupported((name + ":ecc+").c_str(), -1));
      // These three architectures have all three features and the others have none, so one flag
      // serves the whole inner loop.
      const bool featured = name == "vxd150" || name == "vxe110" || name == "vxe130";
      for (auto feature : {CT_FEATURE_0, CT_FEATURE_1, CT_FEATURE_2}) {
        CHECK(CheckIfFeatSupported(feature, name) == featured);
        CHECK(CheckIfFeatSupported(feature, name + ":sramecc-:xnack+") == featured);
      }
      known.insert(name);
      ++count;
    }
  }
  // A name listed twice, in one family or in two, raises count twice but enters the set once, so
  // the numbers would differ.
  CHECK(count == known.size());
  // Nor does the table know a name the catalogue lacks: every name of the
  // platform's form, vx<letter><three digits>, that is not in it is refused.
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (int number = 0; number < 1000; ++number) {
      char name[16];
      // %03d pads with zeros, so 7 gives "vxa007". The loops try 26 * 1000 = 26000 names.
      std::snprintf(name, sizeof name, "vx%c%03d", letter, number);
      if (known.count(name)) continue;
      std::string out;
      // Reports only on a mismatch and then goes on, so one run lists every surplus name instead
      // of stopping at the first.
      if (getGenericTarget(name, out))
        FAIL_CHECK(name << " is in the harness's table but not in the catalogue");
    }
  }
  REQUIRE(LyrArchFeatMap.size() == 3);
  for (const auto& set : LyrArchFeatMap)
    CHECK(set == std::unordered_set<std::string>{"vxd150", "vxe110", "vxe130"});
}

TEST_CASE("Features: names that are not specific architectures") {
  // Family names are not architectures themselves, and "vxd15" and "vxd1500" show that the whole
  // name must match, not a prefix. ":vxd150" has nothing before its colon, so trimming leaves it
  // empty.
  const std::string name = GENERATE(as<std::string>{}, "", "vxd-generic", "vxf-generic", "VXD150", "vxd15",
                                    "vxd1500", "vxg100", " vxd150", ":vxd150");
  CAPTURE(name);
  std::string out = "unchanged";
  CHECK_FALSE(getGenericTarget(name, out));
  CHECK(out == "unchanged");
  // Device 0 may exist and be supported, so a refusal shows that an empty name is looked up as it
  // stands and not replaced by the device's, as a null one is.
  CHECK_FALSE(isGenericTargetSupported(name.c_str(), 0));
  CHECK_FALSE(CheckIfFeatSupported(CT_FEATURE_0, name));
}

TEST_CASE("Features: trimming belongs to the callers, not to getGenericTarget") {
  CHECK(TrimAndGetKelName("vxd150:ecc+") == "vxd150");
  // The cut is at the first colon, so everything after it goes, further colons included.
  CHECK(TrimAndGetKelName("vxd150:a:b") == "vxd150");
  CHECK(TrimAndGetKelName("vxd150") == "vxd150");
  CHECK(TrimAndGetKelName(":x").empty());
  std::string out = "unchanged";
  CHECK_FALSE(getGenericTarget("vxd150:ecc+", out));
  CHECK(out == "unchanged");
  CHECK(CheckIfFeatSupported(CT_FEATURE_2, "vxe130:ecc+"));
  CHECK(isGenericTargetSupported("vxe130:ecc+", -1));
  // There are only three feature sets, so 3 must be refused, even for an architecture that has
  // every feature.
  CHECK_FALSE(CheckIfFeatSupported(static_cast<CTFeatures>(3), "vxd150"));
}

TEST_CASE("Features: a null name asks the runtime") {
  // With no name the device number counts, and one that fits no device gives false instead of an
  // error.
  CHECK_FALSE(isGenericTargetSupported(nullptr, -1));
  CHECK_FALSE(isGenericTargetSupported(nullptr, 1000000));

  int devices = 0;
  if (vekGetDeviceCount(&devices) != vekSuccess || devices == 0) SKIP("no device to ask");
  vekDeviceProp_t props{};
  REQUIRE(vekGetDeviceProperties(&props, 0) == vekSuccess);
  std::string family;
  // Works out the expected answer from the runtime's own name for device 0, trimmed first because
  // getGenericTarget refuses a suffix. Either result is fine as long as both ways agree.
  const bool expected = getGenericTarget(TrimAndGetKelName(props.archName), family);
  CAPTURE(props.archName);
  CHECK(isGenericTargetSupported(nullptr, 0) == expected);
}

// The child-process tests run in the directory that holds spawn_child.
TEST_CASE("Process: the child's exit status or signal is the result") {
  struct Case {
    const char* args;
    int expected;
  };
  // A child ended by a signal gives 128 plus the signal number: 128 + 9 = 137 and 128 + 15 = 143.
  // An exit status of 137 would therefore look the same.
  const Case c = GENERATE(values<Case>({{"exit 0", 0},
                                        {"exit 1", 1},
                                        {"exit 42", 42},
                                        {"exit 255", 255},
                                        {"kill 9", 137},
                                        {"kill 15", 143},
                                        {"", 0}}));
  CAPTURE(c.args);
  vek::SpawnProc proc("spawn_child");
  CHECK(proc.run(c.args) == c.expected);
  // Capturing was not asked for in the constructor, so the output stays empty whatever the child
  // does.
  CHECK(proc.getOutput().empty());
}

TEST_CASE("Process: a relative name is made absolute, an absolute one is kept") {
  const std::string absolute = (fs::current_path() / "spawn_child").string();
  // GENERATE_COPY is needed because the list uses a local variable, which plain GENERATE cannot
  // capture.
  const std::string given = GENERATE_COPY(as<std::string>{}, "spawn_child", "./spawn_child", absolute);
  CAPTURE(given);
  vek::SpawnProc proc(given, true);
  REQUIRE(proc.run("argv") == 0);
  const std::string expected =
      fs::path(given).is_absolute() ? given : (fs::path(TestContext::get().currentPath()) / given).string();
  // The child prints its own path and then its arguments, one to a line. The paths are joined
  // without being normalised, so "./spawn_child" keeps its "/./" in the middle.
  CHECK(proc.getOutput() == expected + "\nargv\n");
}

TEST_CASE("Process: arguments are split at white space only") {
  // The members are strings, not pointers as in the exit status test, because the expected outputs
  // are built at run time from exe.
  struct Case {
    std::string args;
    std::string output;
  };
  const std::string exe = (fs::current_path() / "spawn_child").string();
  // Quotes and backslashes have no special meaning: "quoted phrase" in quotes arrives as two
  // arguments, each with one quote mark, so an argument cannot contain a space.
  const Case c = GENERATE_COPY(values<Case>({
      {"", "no arguments\n"},
      {"   \t\n ", "no arguments\n"},
      {"argv", exe + "\nargv\n"},
      {"argv 1", exe + "\nargv\n1\n"},
      {"  argv\t a \n\nb  ", exe + "\nargv\na\nb\n"},
      {"argv \"quoted phrase\" back\\ slash", exe + "\nargv\n\"quoted\nphrase\"\nback\\\nslash\n"},
  }));
  CAPTURE(c.args);
  vek::SpawnProc proc("spawn_child", true);
  CHECK(proc.run(c.args) == 0);
  CHECK(proc.getOutput() == c.output);

  const std::vector<std::string> words = proc.splitArgs(" x\ty\n z ");
  CHECK(words == std::vector<std::string>{"x", "y", "z"});
  CHECK(proc.splitArgs("").empty());
}

TEST_CASE("Process: each run replaces the captured output") {
  vek::SpawnProc proc("spawn_child", true);
  CHECK(proc.getOutput().empty());
  CHECK(proc.run("print a much longer first line") == 0);
  CHECK(proc.getOutput() == "a much longer first line\n");
  // Shorter than the first output on purpose: text left over from the earlier run would show up
  // behind it.
  CHECK(proc.run("print second") == 0);
  CHECK(proc.getOutput() == "second\n");
  CHECK(proc.run("exit 3") == 3);
  CHECK(proc.getOutput().empty());
}

TEST_CASE("Process: an executable that cannot be started gives 127") {
  // The process id keeps test runs that share the temporary directory from using the same file.
  const fs::path notExecutable =
      fs::temp_directory_path() / ("vek_harness_not_executable_" + std::to_string(getpid()) + ".txt");
  { std::ofstream(notExecutable) << "not a program\n"; }
  // Without an execute bit the system refuses to start the file, even for root.
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  {
    vek::SpawnProc proc(notExecutable.string(), true);
    CHECK(proc.run("") == 127);
    // The second run shows that a failed start leaves the runner usable and gives the same answer
    // again.
    CHECK(proc.run("exit 0") == 127);
    CHECK(proc.getOutput().empty());
  }
  fs::remove(notExecutable);
}

TEST_CASE("Process: waiting without a child gives -1, a failed wait its errno") {
  vek::SpawnProc proc("spawn_child", true);
  CHECK(proc.doWait() == -1);
  // doSpawn returns 0 for a successful start; the child's status, 5, comes only from doWait, which
  // then forgets the child, so the next wait gives -1.
  REQUIRE(proc.doSpawn("exit 5") == 0);
  CHECK(proc.doWait() == 5);
  CHECK(proc.doWait() == -1);
  // Reaped behind the runner's back: its wait fails with ECHILD and it stays running.
  REQUIRE(proc.doSpawn("exit 6") == 0);
  int status = 0;
  // Waits for any child of this process, so it reaps the right one only while no other child is
  // running.
  REQUIRE(waitpid(-1, &status, 0) > 0);
  CHECK(proc.doWait() == ECHILD);
  // The answer is ECHILD again and not -1, because only a successful wait clears the child.
  CHECK(proc.doWait() == ECHILD);
}

TEST_CASE("Process: the capture file is six letters in the temporary directory and outlives the runner") {
  std::string captureFile;
  {
    vek::SpawnProc proc("spawn_child", true);
    REQUIRE(proc.run("whereami") == 0);
    // Read before the runner is destroyed at the end of this block, so the checks below see what
    // is left after it. The output is used as a path as it stands, which works only if the child
    // prints no newline.
    captureFile = proc.getOutput();
  }
  CAPTURE(captureFile);
  const fs::path path(captureFile);
  CHECK(path.parent_path() == fs::temp_directory_path());
  const std::string name = path.filename().string();
  REQUIRE(name.size() == 6);
  for (char ch : name) CHECK((ch >= 'a' && ch <= 'z'));
  CHECK(fs::exists(path));
  // The runner leaves the file behind, so the test has to delete it.
  fs::remove(path);
}

TEST_CASE("Process: random strings are lower-case letters of the asked length") {
  vek::SpawnProc proc("spawn_child");
  CHECK(proc.getRandomString(0).empty());
  // With evenly drawn letters, the chance that 200 of them are all alike is 1 in 26 to the power
  // of 199, so the last check does not fail by bad luck.
  const std::string text = proc.getRandomString(200);
  REQUIRE(text.size() == 200);
  for (char ch : text) CHECK((ch >= 'a' && ch <= 'z'));
  // 200 draws from 26 letters: all alike would mean no randomness at all.
  CHECK(text.find_first_not_of(text[0]) != std::string::npos);
}
