// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// __threadfence() between blocks that run at once: each consumer block sees
// all the data its producer wrote before the flag. The wait is bounded, so
// a broken hand-off fails instead of hanging.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "device_array.h"
#include "language_kernels.h"
#include "launch_log.h"

using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;

TEST_CASE("A fence orders a producer block's data before its flag for the consumer block",
          "[language][fence]") {
  const unsigned pairs = GENERATE(1u, 8u, 40u);
  const int n = GENERATE(1, 4096);
  CAPTURE(pairs, n);
  // 60 s of wall_clock64 (10 ns ticks): far beyond any hand-off, so only a
  // flag that never comes ends the wait.
  const long long timeout = 6000000000LL;
  DeviceArray<int> data(size_t(pairs) * n, 0), flags(pairs, 0);
  DeviceArray<long long> got(pairs, -2);
  const Launched run = launchLogged(fenceHandoff, dim3(2 * pairs), dim3(32), 0, data.get(), flags.get(),
                                    got.get(), n, timeout);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, "fenceHandoff") == blockpath::uniformPath());
  const std::vector<long long> sums = got.read();
  for (unsigned p = 0; p < pairs; ++p) {
    CAPTURE(p);
    const long long want = 1000LL * p * n + (long long)n * (n - 1) / 2;
    CHECK(sums[p] == want);
  }
}
