// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Full-mask warp primitives in uniform code run as block functions and give
// the host model's values, for every primitive, several types, widths and
// operands out of range, 1-D and 2-D blocks; partial masks, divergent calls
// and bad widths keep fibers, and a partial last warp ends the launch with
// the fiber path's message.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "warp_block_kernels.h"

using blockpath::contains;
using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// Values are chosen to expose lost bits or reordered sums. Base 2 gives about 0.865 for floating
// types, 68719476738 for 8-byte integers (the base in both 32-bit halves) and 8198 for 4-byte
// ones. The floating-point check comes first because double is 8 bytes too.
template <typename T>
std::vector<T> valuesOf(size_t n) {
  const std::vector<int> base = inputs(n);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = std::is_floating_point<T>::value ? T(base[i] * 0.37 + 0.125)
           : sizeof(T) == 8                 ? T((uint64_t(base[i]) << 35) + base[i])
                                            : T(base[i] * 4099);
  return v;
}

// Empty when equal bit for bit, else the first differences.
template <typename T>
std::string differences(const std::vector<T>& got, const std::vector<T>& want) {
  if (got.size() != want.size()) return "got " + std::to_string(got.size()) + " values";
  std::string s;
  size_t bad = 0;
  // The counter advances only on a mismatch, since && stops before it otherwise. The first five
  // mismatches are spelled out while the rest are still counted.
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0 && bad++ < 5)
      s += "[" + std::to_string(i) + "] got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]) +
           "; ";
  return bad ? s + std::to_string(bad) + " differ" : s;
}

// A passing case needs both parts: the run's status codes and log, and an empty diff.
struct Result {
  Launched run;
  std::string diff;
};

// The shuffle rules, by lane within a warp.
unsigned sourceLane(int mode, unsigned lane, int operand, unsigned w) {
  // Clearing the low bits needs w to be a power of two: lane 21 with w = 8 gives 21 & ~7 = 16.
  const unsigned segment = lane & ~(w - 1);
  // 64 bits keep lane + delta from wrapping. With operand -1, lane 5 would otherwise compute lane
  // 4 and look in range.
  const uint64_t delta = unsigned(operand);
  switch (mode) {
    case 0:
      // The index mode wraps inside the segment and has no own-value fallback: for w = 32, operand
      // 33 picks lane 1 and -1 picks lane 31.
      return segment + (unsigned(operand) & (w - 1));
    case 1:
      // The distance is compared with the lane's position in its segment before subtracting, so
      // the subtraction cannot go below the segment.
      return delta > lane - segment ? lane : unsigned(lane - delta);
    case 2:
      // With w = 8 and operand 5, lane 17 reads lane 22, but lane 21 would reach 26, past the
      // segment's end at 24, and keeps its own value.
      return lane + delta >= segment + w ? lane : unsigned(lane + delta);
    default:
      // Only the upper bound counts for xor. With w = 8 and operand 31, lane 0 maps to 31 and
      // keeps its own value, while lane 24 maps to 7 and reads that lane from another segment.
      return (lane ^ unsigned(operand)) >= segment + w ? lane : lane ^ unsigned(operand);
  }
}

// Replays the kernel's tree on the host, warp by warp and in the same order of additions, because
// differences() compares floating results bit for bit. The item count must be a multiple of 32, as
// whole warps are copied.
template <typename T>
Result downSum(dim3 grid, dim3 block) {
  const size_t n = size_t(grid.x) * grid.y * grid.z * block.x * block.y * block.z;
  const std::vector<T> in = valuesOf<T>(n);
  std::vector<T> want = in;
  for (size_t w = 0; w < n; w += 32)
    for (int offset = 16; offset > 0; offset /= 2) {
      // Sums go to a copy so that each lane reads values from before the step, as a shuffle
      // delivers them.
      std::vector<T> next(want.begin() + w, want.begin() + w + 32);
      // Past the warp's end the lane adds itself: at offset 16, lane 20 doubles while lane 3 adds
      // lane 19.
      for (unsigned l = 0; l < 32; ++l) next[l] += want[w + (l + offset < 32 ? l + offset : l)];
      std::copy(next.begin(), next.end(), want.begin() + w);
    }
  DeviceArray<T> din(in), dout(n, T(0));
  Result r{launchLogged(warpDownSum<T>, grid, block, 0, din.get(), dout.get()), ""};
  r.diff = differences(dout.read(), want);
  return r;
}

// The partner l ^ m stays in the lane's segment because m is below W, so this model needs no
// own-value case.
template <typename T, int W>
Result butterfly(unsigned blocks, unsigned items) {
  const size_t n = size_t(blocks) * items;
  const std::vector<T> in = valuesOf<T>(n);
  std::vector<T> want = in;
  for (size_t w = 0; w < n; w += 32)
    for (unsigned m = 1; m < unsigned(W); m *= 2) {
      // Updating in place would be wrong: for lanes holding a and b, lane 0 becomes a + b, and
      // lane 1 would then read that sum instead of a.
      std::vector<T> next(want.begin() + w, want.begin() + w + 32);
      for (unsigned l = 0; l < 32; ++l) next[l] += want[w + (l ^ m)];
      std::copy(next.begin(), next.end(), want.begin() + w);
    }
  DeviceArray<T> din(in), dout(n, T(0));
  Result r{launchLogged(warpButterfly<T, W>, dim3(blocks), dim3(items), 0, din.get(), dout.get()), ""};
  r.diff = differences(dout.read(), want);
  return r;
}

template <typename T, int W>
Result shuffleModes(dim3 block, int operand) {
  // The factor 2 is the grid size passed to the launch below; the two must change together.
  const size_t n = size_t(2) * block.x * block.y * block.z;
  const std::vector<T> in = valuesOf<T>(n);
  std::vector<T> want(4 * n);
  // g - g % 32 is the warp's base. For g = 70, width 8 and operand 5, the down mode asks for lane
  // 6 + 5 = 11, beyond the segment, so the expected value is in[70].
  for (size_t g = 0; g < n; ++g)
    for (int mode = 0; mode < 4; ++mode)
      want[4 * g + mode] = in[g - g % 32 + sourceLane(mode, g % 32, operand, W)];
  DeviceArray<T> din(in), dout(4 * n, T(0));
  Result r{launchLogged(warpShuffleModes<T, W>, dim3(2), block, 0, din.get(), dout.get(), operand), ""};
  r.diff = differences(dout.read(), want);
  return r;
}

Result compact(unsigned blocks, unsigned items) {
  const size_t n = size_t(blocks) * items;
  const std::vector<int> in = inputs(n);
  // wantCounts doubles as the next free slot of each warp while the loop runs, and ends as the
  // expected count. Slots left at -1 must stay untouched by the kernel.
  std::vector<int> want(n, -1), wantCounts(n / 32, 0);
  for (size_t g = 0; g < n; ++g)
    if (in[g] % 3 == 0) want[g - g % 32 + wantCounts[g / 32]++] = in[g];
  // Counts start at -1 so that a warp that never stored its count differs even where the right
  // count is 0.
  DeviceArray<int> din(in), dout(n, -1), dcounts(n / 32, -1);
  Result r{launchLogged(warpCompact, dim3(blocks), dim3(items), 0, din.get(), dout.get(), dcounts.get()), ""};
  r.diff = differences(dout.read(), want) + differences(dcounts.read(), wantCounts);
  return r;
}

Result votes(dim3 block, int k) {
  // Three blocks, matching the grid in the launch. The kernel also receives n as the offset of its
  // second half of output.
  const unsigned n = 3 * block.x * block.y * block.z;
  const std::vector<int> in = inputs(n);
  std::vector<unsigned> want(2 * n);
  for (unsigned w = 0; w < n; w += 32) {
    unsigned ballot = 0;
    for (unsigned l = 0; l < 32; ++l) ballot |= unsigned(in[w + l] > k) << l;
    for (unsigned l = 0; l < 32; ++l) {
      want[w + l] = ballot;
      // Gives 0 when no lane votes true, 3 when all 32 do and 2 otherwise.
      want[n + w + l] = (ballot != 0) * 2 + (ballot == ~0u);
    }
  }
  DeviceArray<int> din(in);
  // The fill value 7 cannot be an any/all result, so an unwritten entry in the second half shows
  // up.
  DeviceArray<unsigned> dout(2 * n, 7u);
  Result r{launchLogged(warpVotes, dim3(3), block, 0, din.get(), dout.get(), k, n), ""};
  r.diff = differences(dout.read(), want);
  return r;
}

// Blocks of 64 items, 2 of them, where item g adds item source(g)'s value
// (none: -1).
template <typename Launch>
Result firstStep(Launch launch, const std::function<int(unsigned g)>& source) {
  const std::vector<int> in = inputs(128);
  std::vector<int> want(in);
  // The addend comes from the untouched input, not from want, so earlier items do not affect later
  // ones. A source equal to g doubles the item.
  for (unsigned g = 0; g < 128; ++g)
    if (source(g) >= 0) want[g] += in[source(g)];
  DeviceArray<int> din(in), dout(128, 0);
  Result r{launch(din.get(), dout.get()), ""};
  r.diff = differences(dout.read(), want);
  return r;
}

// One row of the table. The launch sits in a callable, so building the table runs no kernel.
struct Case {
  std::string name;
  std::string kernel;  // as in the launch log
  bool uniform;        // a block function when the build has them
  std::function<Result()> run;
};

std::vector<Case> cases() {
  const int flag[] = {1, 0};
  // Static because the lambda that passes it to the kernel runs after this function has returned.
  // Block 0 takes the branch and block 1 does not.
  static DeviceArray<int> flags(std::vector<int>(flag, flag + 2));
  return {
      {"__shfl_down_sync sum, int, 4 x 64", "warpDownSum", true,
       [] { return downSum<int>(dim3(4), dim3(64)); }},
      {"__shfl_down_sync sum, unsigned, 2 x 1024", "warpDownSum", true,
       [] { return downSum<unsigned>(dim3(2), dim3(1024)); }},
      {"__shfl_down_sync sum, long, 3 x 32", "warpDownSum", true,
       [] { return downSum<long>(dim3(3), dim3(32)); }},
      {"__shfl_down_sync sum, float, 2 x 96", "warpDownSum", true,
       [] { return downSum<float>(dim3(2), dim3(96)); }},
      {"__shfl_down_sync sum, double, 2-D block 16 x 8, 2-D grid", "warpDownSum", true,
       [] { return downSum<double>(dim3(2, 2), dim3(16, 8)); }},
      {"__shfl_down_sync sum, int, 3-D block 4 x 4 x 4", "warpDownSum", true,
       [] { return downSum<int>(dim3(2), dim3(4, 4, 4)); }},
      {"__shfl_xor_sync butterfly, int, width 32", "warpButterfly", true,
       [] { return butterfly<int, 32>(3, 128); }},
      {"__shfl_xor_sync butterfly, double, width 8", "warpButterfly", true,
       [] { return butterfly<double, 8>(2, 64); }},
      {"every shuffle, width 32, operand 3", "warpShuffleModes", true,
       [] { return shuffleModes<int, 32>(dim3(64), 3); }},
      {"every shuffle, width 32, operand 33 (beyond the warp)", "warpShuffleModes", true,
       [] { return shuffleModes<int, 32>(dim3(64), 33); }},
      {"every shuffle, width 32, operand -1", "warpShuffleModes", true,
       [] { return shuffleModes<int, 32>(dim3(32), -1); }},
      {"every shuffle, width 8, operand 5, 2-D block 8 x 12", "warpShuffleModes", true,
       [] { return shuffleModes<int, 8>(dim3(8, 12), 5); }},
      {"every shuffle, width 8, operand 31", "warpShuffleModes", true,
       [] { return shuffleModes<int, 8>(dim3(64), 31); }},
      {"every shuffle, long, width 16, operand 16", "warpShuffleModes", true,
       [] { return shuffleModes<long, 16>(dim3(96), 16); }},
      {"every shuffle, long, width 16, operand 0", "warpShuffleModes", true,
       [] { return shuffleModes<long, 16>(dim3(32), 0); }},
      {"__ballot_sync compaction, 3 x 256", "warpCompact", true, [] { return compact(3, 256); }},
      {"__ballot_sync, __any_sync, __all_sync, some true", "warpVotes", true,
       [] { return votes(dim3(64), 500); }},
      {"__ballot_sync, __any_sync, __all_sync, none or all true, 2-D block", "warpVotes", true,
       [] { return votes(dim3(32, 2), -1); }},
      {"__ballot_sync, __any_sync, __all_sync, none true", "warpVotes", true,
       [] { return votes(dim3(32), 5000); }},
      {"near miss: a partial mask", "warpPartialMask", false,
       [] {
         // Lanes 0 to 14 add their right neighbour, lane 15 adds itself at the edge of the 16-lane
         // segment, and lanes 16 to 31 are outside the mask and keep their input.
         return firstStep(
             [](const int* in, int* out) {
               return launchLogged(warpPartialMask, dim3(2), dim3(64), 0, in, out);
             },
             [](unsigned g) { return g % 32 < 15    ? int(g + 1)
                                     : g % 32 == 15 ? int(g)
                                                    : -1; });
       }},
      {"near miss: the call under a branch on memory", "warpUnderBranch", false,
       [] {
         // Items from 64 up belong to block 1, whose flag is 0. In block 0 the last lane of each
         // warp, such as item 31, has no neighbour and adds itself.
         return firstStep(
             [](const int* in, int* out) {
               return launchLogged(warpUnderBranch, dim3(2), dim3(64), 0, in, out, flags.get());
             },
             [](unsigned g) { return g >= 64        ? -1
                                     : g % 32 == 31 ? int(g)
                                                    : int(g + 1); });
       }},
  };
}

}  // namespace

TEST_CASE("Full-mask warp primitives in uniform code give the host's values, as block functions",
          "[table][warp]") {
  // Catch2 re-enters the body for each generated index; the static table is built once and c
  // refers into it.
  static const std::vector<Case> all = cases();
  const Case& c = all[GENERATE(range(size_t(0), all.size()))];
  CAPTURE(c.name);
  const Result r = c.run();
  INFO("standard error of the launch:\n" << r.run.log);
  // A failed launch or sync stops the case here, before its values and logged path are judged.
  REQUIRE(r.run.launch == vekSuccess);
  REQUIRE(r.run.sync == vekSuccess);
  CHECK(r.diff.empty());
  const std::string way = blockpath::loggedPath(r.run.log, c.kernel);
  // Near misses are held to the fiber reason only in builds that have block functions; otherwise
  // they must report the same path as the uniform cases.
  if (c.uniform || !blockpath::compiledWithBlockFunctions())
    CHECK(way == blockpath::uniformPath());
  else
    CHECK(way.rfind("fibers: warp primitive (__vek_warp_shuffle) at warp_block_kernels.cc:", 0) == 0);
}

TEST_CASE("Full-mask warp primitives end the launch with the fiber path's message on bad use",
          "[table][warp]") {
  struct Bad {
    const char* name;
    std::function<Launched(int* in, int* out)> launch;
    const char* says;
    const char* at;
  };
  // In the 1-D case, 48 items leave the second warp, starting at item 32, with lanes 0 to 15, so
  // 16 is the first missing lane. The 8 x 9 block has 72 items; its third warp starts at item 64,
  // which is (0,8,0), and has lanes 0 to 7. The width case uses full warps, so the width is its
  // sole error.
  const Bad bad = GENERATE(
      Bad{"a partial last warp, 1-D",
          [](int* in, int* out) { return launchLogged(warpDownSum<int>, dim3(1), dim3(48), 0, in, out); },
          "__shfl_down_sync with mask 0xffffffff names lane(s) 16, 17", "block (0,0,0), work-item (32,0,0)"},
      Bad{"a partial last warp, 2-D",
          [](int* in, int* out) {
            // The counts share the output array: 72 item slots end below 80, and three warps use
            // entries 80 to 82 of the 128.
            return launchLogged(warpCompact, dim3(1), dim3(8, 9), 0, in, out, out + 80);
          },
          "a vote (__ballot_sync, __all_sync or __any_sync) with mask 0xffffffff names lane(s) 8, 9",
          "block (0,0,0), work-item (0,8,0)"},
      Bad{"a width of 3",
          [](int* in, int* out) { return launchLogged(warpBadWidth, dim3(1), dim3(64), 0, in, out); },
          "__shfl_down_sync with width 3: the width must be a power of two from 1 to 32",
          "work-item (0,0,0)"});
  CAPTURE(bad.name);
  DeviceArray<int> in(128, 1), out(128, 0);
  const Launched run = bad.launch(in.get(), out.get());
  INFO("standard error of the launch:\n" << run.log);
  // The launch call itself succeeds; the kernel's failure surfaces at the sync and is still there
  // for vekGetLastError() afterwards. Output values are not compared, since the launch ends early.
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorLaunchFailure);
  CHECK(contains(run.log, bad.says));
  CHECK(contains(run.log, bad.at));
  CHECK(vekGetLastError() == vekErrorLaunchFailure);
}
