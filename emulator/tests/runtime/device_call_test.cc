// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runtime entry points called from device code are refused: a kernel that
// synchronises its own stream would otherwise wait for itself for ever.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "kernels.h"
#include "test_util.h"

TEST_CASE("Runtime calls from device code return vekErrorNotSupported", "[execution]") {
  struct Case {
    const char* name;
    int which;
  };
  const Case c = GENERATE(Case{"vekDeviceSynchronize", 0}, Case{"vekStreamSynchronize", 1},
                          Case{"vekMalloc", 2}, Case{"vekLaunchKernel", 3});
  INFO(c.name);
  int* result;
  VEK_REQUIRE(vekMalloc(&result, sizeof(int)));
  VEK_REQUIRE(vekMemset(result, 0, sizeof(int)));
  size_t free0, total;
  VEK_REQUIRE(vekMemGetInfo(&free0, &total));
  VEK_REQUIRE(vekLaunchKernelGGL(callRuntime, dim3(1), dim3(1), 0, nullptr, c.which, result));
  VEK_REQUIRE(vekDeviceSynchronize());
  int r = 0;
  VEK_REQUIRE(vekMemcpy(&r, result, sizeof r, vekMemcpyDeviceToHost));
  CHECK(r == vekErrorNotSupported);
  // Nothing was allocated or queued on the kernel's behalf.
  size_t free1;
  VEK_REQUIRE(vekMemGetInfo(&free1, &total));
  CHECK(free1 == free0);
  VEK_REQUIRE(vekFree(result));
}
