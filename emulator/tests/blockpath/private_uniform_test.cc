// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Barriers made uniform by values every item computes alike (private
// variables, constant memory, the join after a per-item loop) give block
// functions; the near misses, where one item may see another value, keep
// fibers. Both give the host's results.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <functional>
#include <string>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "private_uniform_kernels.h"

using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// The table pairs the launch of a kernel with a host model that computes one block's expected
// outputs from that block's inputs. The test case picks an entry by a generated index, launches it
// on fresh device arrays, checks which way the log reports, and then compares the output block by
// block. Entries marked uniform expect a block function where the build has them; the others
// expect fibers because of divergent control flow. kPasses feeds cPasses, the `passes` arguments
// and the host models, so that device and host count the same rounds.
constexpr int kPasses = 3;

// The block's values after `rounds` rounds of "take the right neighbour's
// value plus add(round)".
std::vector<int> rotated(std::vector<int> v, int rounds, const std::function<int(int)>& add) {
  for (int r = 0; r < rounds; ++r) {
    // Each round builds a new vector from the old one, as the barriers make the items do; updating
    // in place would let the last item read an already changed slot 0. One round with add = 7
    // turns {1, 2, 3} into {9, 10, 8}.
    std::vector<int> next(v.size());
    for (size_t i = 0; i < v.size(); ++i) next[i] = v[(i + 1) % v.size()] + add(r);
    v = next;
  }
  return v;
}

// `blocks` and `block` must repeat the dimensions written inside `launch`: the test sizes its
// arrays and cuts its slices from these fields, while the launch uses its own numbers.
struct Case {
  std::string name;
  std::string kernel;  // as in the launch log
  bool uniform;        // a block function, unless the build asks for fibers
  unsigned blocks;
  dim3 block;
  std::function<Launched(const int* in, int* out)> launch;
  // The block's expected values from its inputs.
  std::function<std::vector<int>(const std::vector<int>& in)> host;
};

// The kernel strings are pieces of Itanium-mangled names, where a template argument's name follows
// its length (6Rounds, 10WideRounds), so the two instantiations can be told apart.
Case countDownCase(const char* name, bool wide) {
  return {name,
          wide ? "countDownI10WideRounds" : "countDownI6Rounds",
          true,
          3,
          dim3(24),
          [=](const int* in, int* out) {
            // The record type selects the instantiation, hence the two launches. Both count down
            // from 4 with step 7, so item t ends with in[(t + 4) % 24] + 28.
            if (wide)
              return launchLogged(countDown<WideRounds>, dim3(3), dim3(24), 0, WideRounds{4, 7, {}}, in, out);
            return launchLogged(countDown<Rounds>, dim3(3), dim3(24), 0, Rounds{4, 7}, in, out);
          },
          [](const std::vector<int>& in) { return rotated(in, 4, [](int) { return 7; }); }};
}

std::vector<Case> cases() {
  // Round r adds r, so three rounds add 0 + 1 + 2 = 3 in total. The host models capture this by
  // copy because they are called after cases() has returned.
  const auto byRound = [](int r) { return r; };
  return {
      countDownCase("a by-value record counted down by every item", false),
      countDownCase("a byval record counted down by every item", true),
      {"a loop bound in __constant__ memory", "constantPasses", true, 3, dim3(8, 4),
       [](const int* in, int* out) { return launchLogged(constantPasses, dim3(3), dim3(8, 4), 0, in, out); },
       [=](const std::vector<int>& in) { return rotated(in, kPasses, byRound); }},
      {"a loop bound in __shared__ memory written by one item", "sharedPassesOneItem", true, 3, dim3(32),
       [](const int* in, int* out) {
         return launchLogged(sharedPassesOneItem, dim3(3), dim3(32), 0, in, out, kPasses);
       },
       [=](const std::vector<int>& in) { return rotated(in, kPasses, byRound); }},
      {"a barrier loop after a per-item loop", "perItemLoopThenBarrierLoop", true, 2, dim3(8, 6),
       [](const int* in, int* out) {
         return launchLogged(perItemLoopThenBarrierLoop, dim3(2), dim3(8, 6), 0, in, out, 3);
       },
       [](const std::vector<int>& in) {
         std::vector<int> b(in.size(), 0);
         // The block has 48 items; for items 41 to 47 the loop adds nothing and b stays 0.
         for (size_t t = 0; t < b.size(); ++t)
           for (size_t i = t; i < 41; i += 3) b[t] += int(i);
         for (int r = 0; r < 3; ++r) {
           std::vector<int> next(b.size());
           // The neighbour stored its own b plus its own input, so both terms come from (t + 1) %
           // n.
           for (size_t t = 0; t < b.size(); ++t) next[t] = b[(t + 1) % b.size()] + in[(t + 1) % b.size()];
           b = next;
         }
         return b;
       }},
      {"a switch with a case for every residue in a barrier loop", "switchEveryResidue", true, 3, dim3(30),
       [](const int* in, int* out) {
         return launchLogged(switchEveryResidue, dim3(3), dim3(30), 0, in, out, 3);
       },
       [](const std::vector<int>& in) {
         std::vector<int> v = in;
         const size_t n = v.size();
         for (int r = 0; r < 3; ++r) {
           for (size_t t = 0; t < n; ++t) {
             const int ops[4] = {v[t] + 1, v[t] * 2, v[t] - 3, v[t] ^ 5};
             // The case follows the item, not the value: with n = 30, the mirroring below hands
             // item 0's value to item 29, so the next round applies case 1 to it instead of case
             // 0.
             v[t] = ops[t % 4];
           }
           std::vector<int> next(n);
           for (size_t t = 0; t < n; ++t) next[t] = v[n - 1 - t];
           v = next;
         }
         return v;
       }},
      {"a loop from the 2-D linear index after a barrier", "linLoopAfterBarrier", true, 2, dim3(4, 5),
       [](const int* in, int* out) {
         return launchLogged(linLoopAfterBarrier, dim3(2), dim3(4, 5), 0, in, out);
       },
       [](const std::vector<int>& in) {
         std::vector<int> v(in.size(), 0);
         const size_t n = in.size();
         for (size_t t = 0; t < n; ++t)
           for (size_t i = t; i < 3 * n; i += 7) v[t] += in[i % n];
         return v;
       }},
      {"an empty block-stride loop after a barrier", "emptyStrideLoop", true, 3, dim3(16),
       [](const int* in, int* out) { return launchLogged(emptyStrideLoop, dim3(3), dim3(16), 0, in, out); },
       [](const std::vector<int>& in) { return std::vector<int>(in.rbegin(), in.rend()); }},
      {"a loop bound items set in __shared__ memory with atomics between barriers", "atomicBitsPasses", true,
       3, dim3(4, 3),
       [](const int* in, int* out) {
         // Twelve items cover all three residues of lin % 3, so the word ends with three bits set.
         // The model's round count of 3 comes from there and not from kPasses.
         return launchLogged(atomicBitsPasses, dim3(3), dim3(4, 3), 0, in, out);
       },
       [=](const std::vector<int>& in) { return rotated(in, 3, byRound); }},
      // Near misses: the values agree at run time, but nothing proves it.
      {"a by-value field one item changes", "countDownOneItem", false, 3, dim3(20),
       [](const int* in, int* out) {
         // Item 5 sets its count to 4, the value it already has, so the results match a plain
         // count-down of four rounds although the kernel's code does not show that.
         return launchLogged(countDownOneItem, dim3(3), dim3(20), 0, Rounds{4, 7}, 5, 4, in, out);
       },
       [](const std::vector<int>& in) { return rotated(in, 4, [](int) { return 7; }); }},
      {"a loop bound in a __device__ variable one item writes", "globalPassesOneItem", false, 1, dim3(16),
       [](const int* in, int* out) {
         return launchLogged(globalPassesOneItem, dim3(1), dim3(16), 0, in, out, kPasses);
       },
       [=](const std::vector<int>& in) { return rotated(in, kPasses, byRound); }},
      {"a loop bound in __shared__ memory every item writes", "sharedPassesEveryItem", false, 3, dim3(16),
       [](const int* in, int* out) {
         return launchLogged(sharedPassesEveryItem, dim3(3), dim3(16), 0, in, out, kPasses);
       },
       [=](const std::vector<int>& in) { return rotated(in, kPasses, byRound); }},
      {"a loop bound items set in a __device__ variable with atomics", "globalAtomicBitsPasses", false, 1,
       dim3(12),
       [](const int* in, int* out) {
         return launchLogged(globalAtomicBitsPasses, dim3(1), dim3(12), 0, in, out);
       },
       [=](const std::vector<int>& in) { return rotated(in, 3, byRound); }},
  };
}

}  // namespace

TEST_CASE("Barriers uniform through private values get block functions and near misses keep fibers",
          "[table]") {
  static const int passes = kPasses;
  // The upload has to come before the launch, since constantPasses takes its loop bound from
  // cPasses and the host model assumes kPasses rounds.
  REQUIRE(vekMemcpyToSymbol(VEK_SYMBOL(cPasses), &passes, sizeof passes) == vekSuccess);
  const std::vector<Case> all = cases();
  const size_t k = GENERATE(range(size_t(0), size_t(12)));
  REQUIRE(k < all.size());
  const Case& c = all[k];
  CAPTURE(c.name);
  const unsigned n = c.block.x * c.block.y * c.block.z;
  const std::vector<int> in = inputs(size_t(n) * c.blocks, 3);
  // The outputs start at -1, so an item that stores nothing does not leave indeterminate memory to
  // compare.
  DeviceArray<int> din(in), dout(in.size(), -1);
  const Launched run = c.launch(din.get(), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  const std::string way = blockpath::loggedPath(run.log, c.kernel);
  CAPTURE(way);
  // A uniform entry expects uniformPath() in any build. A near miss expects the build's own reason
  // when there are no block functions, and otherwise the divergence reason below.
  if (c.uniform || !blockpath::compiledWithBlockFunctions()) {
    CHECK(way ==
          (c.uniform ? blockpath::uniformPath() : "fibers: " + blockpath::reasonWithoutBlockFunctions()));
  } else {
    // rfind with position 0 tests for a prefix, so the log may add details after the reason.
    CHECK(way.rfind("fibers: barrier in divergent control flow", 0) == 0);
  }
  const std::vector<int> got = dout.read();
  for (unsigned b = 0; b < c.blocks; ++b) {
    // Cuts out block b: with n = 24, block 1 is elements 24 to 47. The host model sees one block
    // at a time and its indices start at 0.
    const std::vector<int> block(in.begin() + b * n, in.begin() + (b + 1) * n);
    const std::vector<int> want = c.host(block);
    CAPTURE(b);
    CHECK(std::vector<int>(got.begin() + b * n, got.begin() + (b + 1) * n) == want);
  }
}
