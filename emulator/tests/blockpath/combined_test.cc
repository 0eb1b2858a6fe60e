// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that combine the shapes the block pass rewrites give the host's
// results, on whichever way this program runs them, and the launch log says
// which way that was.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <functional>
#include <string>
#include <vector>

#include "combined_kernels.h"
#include "device_array.h"
#include "launch_log.h"

using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

struct Case {
  std::string name;
  std::string kernel;  // as in the launch log (a part of the mangled name)
  std::function<void(Launched&, std::vector<int>& got, std::vector<int>& want)> run;
};

Case flagged(unsigned items, unsigned blocks, int n, int on) {
  return {"flag from item 0 guarding a block-stride loop and a barrier, on " + std::to_string(on) + ", n " +
              std::to_string(n) + ", " + std::to_string(blocks) + " x " + std::to_string(items),
          "flagGuardedStride", [=](Launched& run, std::vector<int>& got, std::vector<int>& want) {
            DeviceArray<int> out(size_t(n) * blocks, -1);
            run = launchLogged(flagGuardedStride, dim3(blocks), dim3(items), 0, out.get(), n, on);
            got = out.read();
            want.assign(got.size(), -1);
            if (on > 3)
              for (unsigned b = 0; b < blocks; ++b)
                for (int i = 0; i < n; ++i) want[b * n + i] = i * 2 + int(b);
          }};
}

Case votes(unsigned items, unsigned blocks, int rounds) {
  return {"block votes, then a switch with work in its default only, " + std::to_string(rounds) +
              " rounds, " + std::to_string(blocks) + " x " + std::to_string(items),
          "voteThenSwitch", [=](Launched& run, std::vector<int>& got, std::vector<int>& want) {
            DeviceArray<int> out(size_t(items) * blocks, -1);
            run = launchLogged(voteThenSwitch, dim3(blocks), dim3(items), 0, out.get(), rounds);
            got = out.read();
            const int any = std::min(rounds, int(items));  // rounds r with an item t == r
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < items; ++t) want.push_back(t % 4 >= 2 ? any : 0);
          }};
}

Case record(unsigned items, unsigned blocks) {
  return {"by-value record written by every item, read across barriers, " + std::to_string(blocks) + " x " +
              std::to_string(items),
          "recordAcrossBarriers", [=](Launched& run, std::vector<int>& got, std::vector<int>& want) {
            const Record rec{3u, {9, -6, -2, 9}, -1.75f};
            DeviceArray<int> out(size_t(items) * blocks, -1);
            run = launchLogged(recordAcrossBarriers, dim3(blocks), dim3(items), 0, rec, out.get());
            got = out.read();
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < items; ++t) {
                const unsigned u = items - 1 - t;
                const int w0 = rec.w[0] + ((u + 1) % 4 == 0 ? int(u) : 0);
                want.push_back(w0 * 1000 + rec.w[0]);
              }
          }};
}

Case strided(unsigned items, unsigned blocks, int n) {
  return {"block-stride sum started from a value read before the barrier, n " + std::to_string(n) + ", " +
              std::to_string(blocks) + " x " + std::to_string(items),
          "sumFromBefore", [=](Launched& run, std::vector<int>& got, std::vector<int>& want) {
            const std::vector<int> in = blockpath::inputs(size_t(items) * blocks);
            DeviceArray<int> din(in);
            DeviceArray<int> out(in.size(), -1);
            run = launchLogged(sumFromBefore, dim3(blocks), dim3(items), 0, din.get(), out.get(), n);
            got = out.read();
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < items; ++t) {
                int acc = in[b * items + t];
                for (int i = int(t); i < n; i += int(items)) acc += i;
                want.push_back(acc);
              }
          }};
}

Case constants(unsigned items, unsigned blocks) {
  return {"__constant__ reads beside global atomics around barriers, dynamic shared memory, " +
              std::to_string(blocks) + " x " + std::to_string(items),
          "constantAroundBarriers", [=](Launched& run, std::vector<int>& got, std::vector<int>& want) {
            DeviceArray<unsigned long long> low(4, ~0ull);
            DeviceArray<unsigned> sum(1, 0);
            DeviceArray<int> out(size_t(items) * blocks, -1);
            run = launchLogged(constantAroundBarriers, dim3(blocks), dim3(items), items * sizeof(int),
                               low.get(), sum.get(), out.get());
            got = out.read();
            got.push_back(int(low.read()[3]));
            got.push_back(int(sum.read()[0]));
            const int* k = kTableHost;
            unsigned long long least = ~0ull;
            unsigned total = 0;
            for (unsigned b = 0; b < blocks; ++b) {
              least = std::min(least, 100ull + b);
              for (unsigned t = 0; t < items; ++t) {
                const unsigned u = (t + 1) % items;
                want.push_back(k[(u + 6) & 15] + int(u));
                least = std::min(least, (unsigned long long)(t * 2u + unsigned(k[2]) + b * 2u) + 5ull);
                total += unsigned(k[(t + 6) & 15] & 1023) + unsigned(k[2]);
              }
            }
            want.push_back(int(least));
            want.push_back(int(total));
          }};
}

}  // namespace

TEST_CASE("Kernels that combine the shapes the block pass rewrites give the host's results",
          "[table][combined]") {
  const Case c =
      GENERATE(flagged(64, 3, 200, 5), flagged(33, 2, 20, 5), flagged(16, 2, 50, 1), votes(64, 3, 5),
               votes(7, 2, 9), votes(1, 2, 3), record(528, 2), record(7, 3), record(1, 2), constants(32, 2),
               constants(100, 3), strided(32, 2, 100), strided(7, 3, 5), strided(64, 2, 1000));
  CAPTURE(c.name);
  Launched run;
  std::vector<int> got, want;
  c.run(run, got, want);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, c.kernel) == blockpath::uniformPath());
  CHECK(got == want);
}
