// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Built by vekcc behind a launcher the target already had: the kernels are
// still registered and run.
#include <catch2/catch_test_macros.hpp>
#include <vector>

#include "kernel_forms.h"

#ifndef VEKCC_TEST_WRAPPED
#error "the target's own launcher did not run"
#endif

TEST_CASE("kernels compiled behind an existing launcher run", "[vekcc][kernels]") {
  int* d = nullptr;
  REQUIRE(vekMalloc(&d, 4 * sizeof(int)) == vekSuccess);
  REQUIRE(vekLaunchKernelGGL(iota<int>, dim3(1), dim3(4), 0, nullptr, d) == vekSuccess);
  REQUIRE(vekDeviceSynchronize() == vekSuccess);
  std::vector<int> h(4);
  REQUIRE(vekMemcpy(h.data(), d, h.size() * sizeof(int), vekMemcpyDeviceToHost) == vekSuccess);
  CHECK(h == std::vector<int>{0, 1, 2, 3});
  REQUIRE(vekFree(d) == vekSuccess);
}
