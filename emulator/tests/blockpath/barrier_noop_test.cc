// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Run with VEK_EMU_FAULT=barrier-noop (its own CTest): a kernel that needs
// its barrier must give wrong results, so the suite's barrier tests can
// catch a runtime whose barriers do nothing. The fault takes the fibers.
#include <catch2/catch_test_macros.hpp>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "table_kernels.h"

TEST_CASE("With barriers that do nothing, a kernel that needs its barrier goes wrong", "[.barrier-noop]") {
  REQUIRE(blockpath::faultActive("barrier-noop"));
  const unsigned n = 64, blocks = 4;
  const std::vector<int> in = blockpath::inputs(n * blocks, 9);
  blockpath::DeviceArray<int> din(in);
  blockpath::DeviceArray<int> dout(in.size(), -1);
  const blockpath::Launched run =
      blockpath::launchLogged(reverseTopLevel, dim3(blocks), dim3(n), 0, din.get(), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, "reverseTopLevel") == blockpath::uniformPath());
  const std::vector<int> got = dout.read();
  unsigned wrong = 0;
  for (unsigned i = 0; i < n * blocks; ++i) wrong += got[i] != in[(i / n) * n + n - 1 - i % n];
  CHECK(wrong > 0);
}
