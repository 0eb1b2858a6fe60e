// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The harness's checking, skipping and logging vocabulary, shared by every
// test source. Everything here expands at the place of use, so the file and
// line that a failure reports are the caller's.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_COMMON_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_COMMON_HH

#include <vek/vek_runtime.h>

#include <catch2/catch_message.hpp>
#include <catch2/catch_test_macros.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vek_test_context.hh"

// Settings of the harness's own command-line options. Only parsed and
// validated here; test kinds that use them read the fields directly.
struct CmdOptions {
  int32_t iterations = 5;
  int32_t warmups = 5;
  int32_t cg_iterations = 1;
  double cg_reduction_factor = 6.25;
  double warp_reduction_factor = 6.25;
  bool no_display = false;
  bool progress = false;
  uint64_t accuracy_iterations = 4294967296ull;
  uint64_t reduce_iterations = 1;
  uint64_t reduce_input_size = 50;
  int32_t accuracy_max_memory = 80;
  uint64_t max_memory = 2147483648ull;
  double reduction_factor = 0.1;
};

extern CmdOptions cmd_options;

namespace VekTest {
namespace SkipReason {
inline constexpr char kManagedMemoryUnsupported[] = "GPU does not support managed memory.";
}  // namespace SkipReason
}  // namespace VekTest

namespace vek_test_detail {

inline bool logSwitchFromEnvironment() {
  const char* value = std::getenv("VT_LOG_ENABLE");
  return value != nullptr && value[0] != '\0';
}

// A runtime that hands back no text must not turn a failed check into a crash.
inline const char* errorText(vekError_t error) {
  const char* text = vekGetErrorString(error);
  return text != nullptr ? text : "";
}

inline bool isAcceptedResult(vekError_t error) {
  return error == vekSuccess || error == vekErrorPeerAccessAlreadyEnabled;
}

}  // namespace vek_test_detail

// One copy per translation unit, fixed during that unit's static
// initialisation: any non-empty VT_LOG_ENABLE (even "0") switches logging on.
[[maybe_unused]] static const bool _log_enable = vek_test_detail::logSwitchFromEnvironment();

#define VT_LOG(...)             \
  do {                          \
    if (_log_enable) {          \
      std::printf(__VA_ARGS__); \
      std::printf("\n");        \
    }                           \
  } while (0)

// The internal Catch2 macros keep the report's wording ("INFO", "REQUIRE",
// expression "false") whatever prefix configuration the test source uses.
#define VEK_CHECK(call)                                                                                \
  do {                                                                                                 \
    const vekError_t vekCheckResult_ = (call);                                                         \
    if (!vek_test_detail::isAcceptedResult(vekCheckResult_)) {                                         \
      INTERNAL_CATCH_INFO("INFO", "Error: " << vek_test_detail::errorText(vekCheckResult_)             \
                                            << "\n    Code: " << static_cast<int>(vekCheckResult_)     \
                                            << "\n    Str: " << #call << "\n    In File: " << __FILE__ \
                                            << "\n    At line: " << __LINE__);                         \
      INTERNAL_CATCH_TEST("REQUIRE", Catch::ResultDisposition::Normal, false);                         \
    }                                                                                                  \
  } while (0)

// stdout is flushed so the line survives a pipe or a file. The default
// action is restored first: the framework's signal handler would otherwise
// turn the abort into a report of its own and go on writing it.
#define VEK_CHECK_ABORT(call)                                                                        \
  do {                                                                                               \
    const vekError_t vekCheckResult_ = (call);                                                       \
    if (!vek_test_detail::isAcceptedResult(vekCheckResult_)) {                                       \
      std::printf("error: '%s'(%d) from %s at %s:%d\n", vek_test_detail::errorText(vekCheckResult_), \
                  static_cast<int>(vekCheckResult_), #call, __FILE__, __LINE__);                     \
      std::fflush(stdout);                                                                           \
      std::signal(SIGABRT, SIG_DFL);                                                                 \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (0)

#define VEK_SKIP_TEST(reason)                                                                             \
  do {                                                                                                    \
    std::printf("VEK_SKIP_THIS_TEST\n");                                                                  \
    std::fflush(stdout);                                                                                  \
    INTERNAL_CATCH_MSG("SKIP", Catch::ResultWas::ExplicitSkip, Catch::ResultDisposition::Normal, reason); \
  } while (0)

// For worker threads: records the result instead of asserting. The record's
// condition flag is always true here; the call's result alone is judged.
#define VEK_CHECK_THREAD(call)                                                              \
  do {                                                                                      \
    const vekError_t vekCheckResult_ = (call);                                              \
    TestContext::get().addResults(                                                          \
        HCResult{static_cast<uint64_t>(__LINE__), __FILE__, vekCheckResult_, #call, true}); \
  } while (0)

#define VEK_CHECK_THREAD_FINALIZE() TestContext::get().finalizeResults()

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_COMMON_HH
