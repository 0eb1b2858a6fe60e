// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Test cases that the harness driver runs in child processes and judges by
// their report, output and exit status. Most are hidden ("[.]") because they
// fail, skip or abort on purpose. Lines that the driver looks up carry a
// "probe:" marker comment.
#include <catch2/catch_test_macros.hpp>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "vek_test_common.hh"
#include "vek_test_context.hh"
#include "vek_test_params.hh"
#include "vek_test_process.hh"

namespace {

// Prints one line per evaluation so the driver can count them.
vekError_t countedCall(const char* tag, int code) {
  std::printf("EVAL %s\n", tag);
  return static_cast<vekError_t>(code);
}

vekError_t returnsCode(int code) {
  return static_cast<vekError_t>(code);
}

vekModule_t bogusModule() {
  return reinterpret_cast<vekModule_t>(static_cast<uintptr_t>(0x5a5a5a50));
}

// A module handle that cannot unload, tracked before main when asked for:
// proves that main cleans the context after --help and command-line errors.
const bool trackedAtStart = [] {
  if (std::getenv("PROBE_TRACK_BOGUS") != nullptr)
    TestContext::get().trackRtcState("bogus", bogusModule(), nullptr);
  return true;
}();

void printLevel(const char* name) {
  const auto& store = TestParameterStore::instance();
  std::printf("LEVEL %s '%s' iterations=%d\n", name, store.getCurrentLevel().c_str(),
              store.getIterationsForCurrentLevel());
}

void reportStoreAtExit() {
  auto& store = TestParameterStore::instance();
  std::printf("STORE current='%s' iterations=%d\n", store.getCurrentLevel().c_str(),
              store.getIterationsForCurrentLevel());
  // Activating a built-in level only finds it again if the maps were kept.
  store.loadLevelConfig("level_2");
  std::printf("STORE level_2 iterations=%d\n", store.getIterationsForCurrentLevel());
  std::fflush(stdout);
}

}  // namespace

TEST_CASE("probe_options") {
  std::printf("OPT iterations=%" PRId32 "\n", cmd_options.iterations);
  std::printf("OPT warmups=%" PRId32 "\n", cmd_options.warmups);
  std::printf("OPT cg_iterations=%" PRId32 "\n", cmd_options.cg_iterations);
  std::printf("OPT cg_reduction_factor=%g\n", cmd_options.cg_reduction_factor);
  std::printf("OPT warp_reduction_factor=%g\n", cmd_options.warp_reduction_factor);
  std::printf("OPT no_display=%d\n", cmd_options.no_display ? 1 : 0);
  std::printf("OPT progress=%d\n", cmd_options.progress ? 1 : 0);
  std::printf("OPT accuracy_iterations=%" PRIu64 "\n", cmd_options.accuracy_iterations);
  std::printf("OPT reduce_iterations=%" PRIu64 "\n", cmd_options.reduce_iterations);
  std::printf("OPT reduce_input_size=%" PRIu64 "\n", cmd_options.reduce_input_size);
  std::printf("OPT accuracy_max_memory=%" PRId32 "\n", cmd_options.accuracy_max_memory);
  std::printf("OPT max_memory=%" PRIu64 "\n", cmd_options.max_memory);
  std::printf("OPT reduction_factor=%g\n", cmd_options.reduction_factor);
}

TEST_CASE("probe_check_pass", "[.]") {
  VEK_CHECK(countedCall("pass0", 0));
  VEK_CHECK(countedCall("pass704", 704));
  VEK_CHECK_ABORT(countedCall("abort704", 704));
  std::printf("AFTER_PASS\n");
}

TEST_CASE("probe_check_fail_one", "[.]") {
  // The call text is reported as written, spaces and all.
  // clang-format off
  VEK_CHECK(static_cast<vekError_t>( countedCall ("fail1", 1) ));  // probe:fail-one
  // clang-format on
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_check_fail_alloc", "[.]") {
  int* A_h = nullptr;
  VEK_CHECK(A_h == 0 ? vekErrorOutOfMemory : vekSuccess);  // probe:fail-alloc
  std::printf("NOT_REACHED\n");
}

// Only finalising worker-thread results accepts 801; VEK_CHECK does not.
TEST_CASE("probe_check_fail_801", "[.]") {
  VEK_CHECK(countedCall("fail801", 801));  // probe:fail-801
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_check_abort", "[.]") {
  VEK_CHECK_ABORT(returnsCode(1));  // probe:abort
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_skip", "[.]") {
  for (int device = 0; device < 3; ++device) {
    std::printf("DEVICE %d\n", device);
    if (device == 1) VEK_SKIP_TEST(VekTest::SkipReason::kManagedMemoryUnsupported);  // probe:skip
  }
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_log", "[.]") {
  VT_LOG("probe log line %d\n", 7);
  VT_LOG("probe second%s", "");
  std::printf("END_LOG\n");
}

// Level selection. Declaration order is the run order.
TEST_CASE("probe_level_untagged", "[.][lv]") {
  printLevel("probe_level_untagged");
}
TEST_CASE("probe_level_one", "[.][lv][lvchange][level_1]") {
  printLevel("probe_level_one");
}
TEST_CASE("probe_level_plain", "[.][lv]") {
  printLevel("probe_level_plain");
}
TEST_CASE("probe_level_change", "[.][lvchange]") {
  TestParameterStore::instance().loadLevelConfig("level_4");
  printLevel("probe_level_change");
}
TEST_CASE("probe_level_three", "[.][lv][lvchange][level_3]") {
  printLevel("probe_level_three");
}
TEST_CASE("probe_level_x", "[.][lvx][level_x]") {
  printLevel("probe_level_x");
}
TEST_CASE("probe_level_capital", "[.][lvcap][Level_2][sub_level_3]") {
  printLevel("probe_level_capital");
}

TEST_CASE("probe_store_after_run", "[.]") {
  std::atexit(reportStoreAtExit);
}

TEST_CASE("probe_unfinalised", "[.]") {
  VEK_CHECK_THREAD(returnsCode(0));
  VEK_CHECK_THREAD(returnsCode(704));
  std::printf("UNFINALISED_DONE\n");
}

TEST_CASE("probe_finalize_three", "[.]") {
  auto& context = TestContext::get();
  context.addResults(HCResult{11, "first_file.cc", vekSuccess, "firstCall()", true});
  context.addResults(HCResult{22, "second_file.cc", vekErrorInvalidValue, "secondCall(a, b)", true});
  context.addResults(HCResult{33, "third_file.cc", vekErrorOutOfMemory, "thirdCall()", true});
  VEK_CHECK_THREAD_FINALIZE();
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_finalize_condition", "[.]") {
  TestContext::get().addResults(HCResult{44, "cond_file.cc", vekSuccess, "condCall()", false});
  VEK_CHECK_THREAD_FINALIZE();
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_check_thread_fail", "[.]") {
  std::thread worker([] {
    VEK_CHECK_THREAD(returnsCode(1));  // probe:thread-fail
  });
  worker.join();
  VEK_CHECK_THREAD_FINALIZE();
  std::printf("NOT_REACHED\n");
}

TEST_CASE("probe_spawn_missing", "[.]") {
  vek::SpawnProc proc("no_such_child_exe", true);
  std::printf("NOT_REACHED\n");
}

// Run with PROBE_CAPTURE_EXISTS (capture_exists_shim.cc): every capture file name is taken.
TEST_CASE("probe_spawn_capture_exists", "[.]") {
  vek::SpawnProc proc("/proc/self/exe", true);
  std::printf("NOT_REACHED\n");
}

// Run with TMPDIR=/proc, where the child cannot create its capture file.
TEST_CASE("probe_spawn_uncaptured", "[.]") {
  const auto child = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "spawn_child";
  vek::SpawnProc proc(child.string(), true);
  const int result = proc.run("print uncaptured line");
  std::printf("RESULT %d output='%s'\n", result, proc.getOutput().c_str());
}

TEST_CASE("probe_finalize_empty", "[.]") {
  auto& context = TestContext::get();
  std::printf("HAS_ERROR before=%d\n", context.hasErrorOccured() ? 1 : 0);
  VEK_CHECK_THREAD_FINALIZE();
  std::printf("HAS_ERROR after=%d\n", context.hasErrorOccured() ? 1 : 0);
}

TEST_CASE("probe_track_twice", "[.]") {
  auto& context = TestContext::get();
  auto* first = reinterpret_cast<vekFunction_t>(static_cast<uintptr_t>(0x1000));
  auto* second = reinterpret_cast<vekFunction_t>(static_cast<uintptr_t>(0x2000));
  context.trackRtcState("kernel", nullptr, first);
  context.trackRtcState("kernel", bogusModule(), second);
  REQUIRE(context.getFunction("kernel") == second);
  REQUIRE(context.getFunction("other") == nullptr);
  try {
    context.cleanContext();
    FAIL("cleanContext did not throw");
  } catch (const std::runtime_error& e) {
    REQUIRE(std::string(e.what()) == "Unable to unload rtc module");
  }
  std::printf("TRACK_TWICE_DONE\n");
}

TEST_CASE("probe_params_log", "[.]") {
  auto& store = TestParameterStore::instance();
  std::printf("BEGIN_PARAMS\n");
  store.loadLevelConfig("level_2");
  store.loadLevelConfig("");
  std::printf("END_PARAMS\n");
}
