// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// __syncthreads_count, _and and _or against a host model, many rounds in a
// row (the counters rotate), for block sizes and shapes from one item to
// 1024, and the way the launch ran: they are barriers, so a uniform kernel
// keeps its block function.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "device_array.h"
#include "language_kernels.h"
#include "launch_log.h"

using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;

TEST_CASE("Block votes count, and and or a predicate over the block, round after round",
          "[language][votes]") {
  struct Shape {
    dim3 block;
    unsigned blocks;
    unsigned density;  // one predicate in `density` is true; 0: all false, 1: all true
  };
  const Shape s = GENERATE(Shape{dim3(1), 3, 2}, Shape{dim3(1), 2, 1}, Shape{dim3(31), 4, 3},
                           Shape{dim3(64), 5, 1}, Shape{dim3(64), 3, 0}, Shape{dim3(100), 3, 7},
                           Shape{dim3(8, 4, 2), 3, 5}, Shape{dim3(1024), 2, 2}, Shape{dim3(33, 3), 4, 64});
  const unsigned items = s.block.x * s.block.y * s.block.z;
  const int rounds = 9;
  CAPTURE(s.block.x, s.block.y, s.block.z, s.blocks, s.density);
  const unsigned total = items * s.blocks;
  std::vector<int> pred(total);
  for (unsigned g = 0; g < total; ++g)
    pred[g] = s.density == 0 ? 0 : s.density == 1 ? 1 : ((g * 2654435761u) >> 7) % s.density == 0;
  // Each item stores one result per round, next to each other, so round r of global item g is at g
  // * rounds + r.
  DeviceArray<int> dpred(pred), out(size_t(total) * rounds, -1);
  const Launched run =
      launchLogged(blockVotes, dim3(s.blocks), s.block, 0, dpred.get(), int(total), rounds, out.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, "blockVotes") == blockpath::uniformPath());
  const std::vector<int> got = out.read();
  size_t bad = 0;
  for (unsigned b = 0; b < s.blocks; ++b) {
    for (int r = 0; r < rounds; ++r) {
      int count = 0;
      // Each round moves the window of predicates by 7 and wraps over the whole launch, so a block
      // also votes on other blocks' values. With 4 blocks of 31, item 30 of block 3 reads entry
      // (93 + 30 + 7) % 124 = 6 in round 1.
      for (unsigned t = 0; t < items; ++t) count += pred[(b * items + t + unsigned(r) * 7) % total] != 0;
      // Packs the three votes into one int: the count from bit 2 up, the and in bit 1, the or in
      // bit 0. Five true out of 64 gives 21, all 64 give 259, none gives 0. Every item of the
      // block must see the same value.
      const int want = count * 4 + (count == int(items) ? 2 : 0) + (count ? 1 : 0);
      for (unsigned t = 0; t < items; ++t) {
        const int have = got[size_t(b * items + t) * rounds + r];
        if (have != want && bad++ < 5) {
          // The unscoped form outlives this inner block, so the messages are still there when the
          // CHECK after the loops fails.
          UNSCOPED_INFO("block " << b << " item " << t << " round " << r << ": got " << have << ", want "
                                 << want);
        }
      }
    }
  }
  CHECK(bad == 0);
}

TEST_CASE("A loop that a block vote ends keeps its block function", "[language][votes]") {
  const unsigned n = GENERATE(1u, 40u, 256u);
  const unsigned blocks = 5;
  std::vector<int> in(size_t(n) * blocks);
  // Inputs lie between 0 and 22, so starting the maximum below at 0 is correct.
  for (size_t g = 0; g < in.size(); ++g) in[g] = int((g * 2654435761u >> 9) % 23);
  DeviceArray<int> din(in), out(in.size(), -1);
  const Launched run = launchLogged(voteUntil, dim3(blocks), dim3(n), 0, din.get(), out.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, "voteUntil") == blockpath::uniformPath());
  const std::vector<int> got = out.read();
  for (unsigned b = 0; b < blocks; ++b) {
    int want = 0;
    // The loop is expected to end with the block's largest input, and each item must report it.
    // Votes mixed between blocks would show, as each block has its own maximum.
    for (unsigned t = 0; t < n; ++t) want = std::max(want, in[b * n + t]);
    for (unsigned t = 0; t < n; ++t) CHECK(got[b * n + t] == want);
  }
}
