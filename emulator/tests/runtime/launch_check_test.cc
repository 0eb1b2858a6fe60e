// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The order of a launch's checks: handles, then arguments, then state, on
// every route.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

#include "kernels.h"
#include "test_util.h"

namespace {

// Gives launches two things to object to at once and checks which of the two errors is returned,
// so the order of the checks is fixed by test. deadStream() and deadEvent() create a handle and
// destroy it, which leaves a value that was once valid but must now be refused. The three cases
// cover the launch with events, the launch on a stream and the launch of a module function.
vekStream_t deadStream() {
  vekStream_t s;
  REQUIRE(vekStreamCreate(&s) == vekSuccess);
  REQUIRE(vekStreamDestroy(s) == vekSuccess);
  return s;
}

vekEvent_t deadEvent() {
  vekEvent_t e;
  REQUIRE(vekEventCreate(&e) == vekSuccess);
  REQUIRE(vekEventDestroy(e) == vekSuccess);
  return e;
}

}  // namespace

TEST_CASE("Of two faults in a launch, the one checked first is reported", "[execution]") {
  const vekEvent_t dead = deadEvent();
  int* marks = nullptr;
  void* args[] = {&marks};
  struct Case {
    const char* name;
    vekEvent_t start, stop;
    int flags;
    dim3 grid, block;
    size_t shared;
    bool withArgs;
    vekError_t expected;
  };
  // GENERATE_COPY is needed because the entries use the local `dead`. Each entry but the last two
  // breaks two rules at the launch itself and expects the code of the earlier check; those two
  // instead combine a bad block with a missing argument array. 41 * 25 is 1025 work-items.
  const Case c = GENERATE_COPY(
      Case{"dead start event, bad flags", dead, nullptr, 1, dim3(1), dim3(1), 0, true, vekErrorInvalidHandle},
      Case{"dead stop event, empty grid", nullptr, dead, 0, dim3(0), dim3(1), 0, true, vekErrorInvalidHandle},
      Case{"bad flags, empty grid", nullptr, nullptr, 1, dim3(0), dim3(1), 0, true, vekErrorInvalidValue},
      Case{"empty block, too much shared memory", nullptr, nullptr, 0, dim3(1), dim3(0), 70000, true,
           vekErrorInvalidConfiguration},
      Case{"block beyond 64 in z, no argument array", nullptr, nullptr, 0, dim3(1), dim3(1, 1, 65), 0, false,
           vekErrorInvalidConfiguration},
      Case{"1025 work-items, no argument array", nullptr, nullptr, 0, dim3(1), dim3(41, 25, 1), 0, false,
           vekErrorInvalidConfiguration});
  INFO(c.name);
  // No entry is a valid launch, so the null marks pointer in args is not written through.
  CHECK(vekExtLaunchKernel(reinterpret_cast<const void*>(&markBlocks), c.grid, c.block,
                           c.withArgs ? args : nullptr, c.shared, nullptr, c.start, c.stop,
                           c.flags) == c.expected);
  // Reads the last error so that it is not left over for a later check.
  vekGetLastError();
}

TEST_CASE("A dead stream is reported before bad launch arguments", "[execution]") {
  const vekStream_t dead = deadStream();
  const void* kernel = reinterpret_cast<const void*>(&emptyKernel);
  // Bad flags, then a bad geometry: the stream comes first either way.
  CHECK(vekExtLaunchKernel(kernel, dim3(1), dim3(1), nullptr, 0, dead, nullptr, nullptr, 1) ==
        vekErrorInvalidHandle);
  // An empty grid this time, so the stream is shown to come before the geometry as well as before
  // the flags.
  CHECK(vekExtLaunchKernel(kernel, dim3(0), dim3(1), nullptr, 0, dead, nullptr, nullptr, 0) ==
        vekErrorInvalidHandle);
  // With a live stream the arguments are refused.
  CHECK(vekExtLaunchKernel(kernel, dim3(1), dim3(1), nullptr, 0, nullptr, nullptr, nullptr, 1) ==
        vekErrorInvalidValue);
  // The last error is that of the latest refused call, not the invalid handle from the earlier
  // ones.
  CHECK(vekGetLastError() == vekErrorInvalidValue);
}

TEST_CASE("A module launch checks its stream before kernelParams and extra", "[execution]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, VEK_RT_CODE_DIR "/rt_module.code"));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "copy"));
  const vekStream_t dead = deadStream();
  float *a = nullptr, *b = nullptr;
  void* params[] = {&a, &b};
  // The list holds only its end marker; what counts is that extra is not null.
  void* extra[] = {VEK_LAUNCH_PARAM_END};
  // Both given, then neither: the dead stream comes first.
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, dead, params, extra) == vekErrorInvalidHandle);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, dead, nullptr, nullptr) == vekErrorInvalidHandle);
  // With the null stream in place of the dead one, the same two argument mistakes now surface:
  // giving both lists and giving neither.
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, params, extra) == vekErrorInvalidValue);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekModuleUnload(m));
}
