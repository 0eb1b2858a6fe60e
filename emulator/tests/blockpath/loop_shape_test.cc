// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The loops the block pass reshapes, and the variants it must leave alone,
// give the host's results on every way this program runs them.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <functional>
#include <string>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "loop_shape_kernels.h"

using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// What a case hands back to the test: run carries the launch and sync statuses and the log, and
// got is compared with want element by element. A case may pack several device results into got,
// provided want is filled in the same order.
struct Outcome {
  Launched run;
  std::vector<int> got;
  std::vector<int> want;
};

// One row of the test's table. Building a Shape launches nothing; the kernel runs when the test
// calls run. The factories below therefore capture their parameters by value, because those
// parameters are gone by the time the lambda executes.
struct Shape {
  std::string name;
  std::string kernel;  // a part of the mangled name, as in the launch log
  bool uniform;        // false: the pass must leave the kernel on fibers
  std::function<Outcome()> run;
};

// Returns an empty string when the vectors match, which is what the test checks for. Otherwise it
// lists the first five mismatches and the total count, so a large failing case stays readable.
std::string differences(const std::vector<int>& got, const std::vector<int>& want) {
  // This has to come first: the loop below indexes want with got's size and would read past its
  // end if want were shorter.
  if (got.size() != want.size()) return "got " + std::to_string(got.size()) + " values";
  std::string s;
  size_t bad = 0;
  // bad++ sits behind the inequality test, so it counts every mismatch, while the comparison with
  // 5 limits only what is printed. With 8 mismatches, five are listed and the text ends in "8
  // differ".
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && bad++ < 5)
      s += "[" + std::to_string(i) + "] got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]) +
           "; ";
  return bad ? s + std::to_string(bad) + " differ" : "";
}

// out[i] = in[i] * 3 + (i's item in its block) for i < n, the rest untouched;
// `extra` more outputs past n for kernels that write there.
template <typename Launch>
Outcome strided(size_t n, unsigned block, Launch launch, size_t extra = 0) {
  // The one element beyond n keeps the arrays non-empty when n is 0 and gives the outputs a slot
  // past the bound.
  const std::vector<int> in = inputs(n + 1);
  DeviceArray<int> din(in);
  // Outputs start at -7, so an element the kernel should not touch must still read -7 afterwards.
  // A loop that runs one step too far changes out[n] and shows up as a difference.
  DeviceArray<int> dout(n + 1 + extra, -7);
  Outcome o;
  o.run = launch(din.get(), dout.get());
  o.got = dout.read();
  o.want.assign(n + 1 + extra, -7);
  // Both the grid stride and the block stride are multiples of the block size, so i % block
  // recovers the item that handled i. With 4 blocks of 64, i = 300 was reached from 300 - 256 =
  // 44, and 300 % 64 is also 44.
  for (size_t i = 0; i < n; ++i) o.want[i] = in[i] * 3 + static_cast<int>(i % block);
  return o;
}

// n may be smaller than the number of items: with 5 x 7 and n 3, items 3 to 34 must do no
// iteration at all. With 1 x 1 the stride is 1 and the single item covers the whole range.
Shape gridCase(unsigned grid, unsigned block, size_t n) {
  return {"grid-stride, size_t, " + std::to_string(grid) + " x " + std::to_string(block) + ", n " +
              std::to_string(n),
          "gridStride", true, [=] {
            return strided(n, block, [&](const int* in, int* out) {
              return launchLogged(gridStride, dim3(grid), dim3(block), 0, in, out, n);
            });
          }};
}

Shape gridIntCase(unsigned grid, unsigned block, int n) {
  return {"grid-stride, int, " + std::to_string(grid) + " x " + std::to_string(block) + ", n " +
              std::to_string(n),
          "gridStrideInt", true, [=] {
            // A negative n means no element is written, but converting it straight to size_t would
            // give a huge length, so the host side uses 0. The kernel still receives the negative
            // value, which makes its signed loop test matter: -5 read as unsigned would let every
            // item in.
            return strided(n < 0 ? 0 : size_t(n), block, [&](const int* in, int* out) {
              return launchLogged(gridStrideInt, dim3(grid), dim3(block), 0, in, out, n);
            });
          }};
}

// With a single block the stride equals the block size, so 128 items and n 1000 give item 0 the
// indices 0, 128, ... 896. With n equal to the block size each item runs exactly once.
Shape blockCase(unsigned block, unsigned long long n) {
  return {"block-stride, " + std::to_string(block) + ", n " + std::to_string(n), "blockStride", true, [=] {
            return strided(n, block, [&](const int* in, int* out) {
              return launchLogged(blockStride, dim3(1), dim3(block), 0, in, out, n);
            });
          }};
}

// The stride passed is grid * block, the same distance gridStride computes for itself, so the
// expected values are the same as there. Only the origin of the stride differs.
Shape argumentStrideCase(unsigned grid, unsigned block, size_t n) {
  return {"stride as an argument, " + std::to_string(grid) + " x " + std::to_string(block), "argumentStride",
          true, [=] {
            return strided(n, block, [&](const int* in, int* out) {
              return launchLogged(argumentStride, dim3(grid), dim3(block), 0, in, out, n,
                                  size_t(grid) * block);
            });
          }};
}

Shape afterLoopCase(unsigned grid, unsigned block, size_t n) {
  return {"code after the grid-stride loop, " + std::to_string(grid) + " x " + std::to_string(block),
          "codeAfterLoop", true, [=] {
            const size_t items = size_t(grid) * block;
            // Passing items as the extra length makes room for one more output per item behind the
            // first n. The inner lambda may capture by reference because strided calls it before
            // returning.
            Outcome o = strided(
                n, block,
                [&](const int* in, int* out) {
                  return launchLogged(codeAfterLoop, dim3(grid), dim3(block), 0, in, out, n);
                },
                items);
            // The store after the loop starts at out[n], so it replaces the -7 there. For 3 x 16
            // and n 200, the 48 items fill out[200] to out[247], and out[248] must stay -7.
            for (size_t g = 0; g < items; ++g) o.want[n + g] = static_cast<int>(g);
            return o;
          }};
}

// After doubling the first s items of each block's shared copy, item 0
// adds items 1 to 3 (modulo the block) to its own.
std::vector<int> firstItemsHost(const std::vector<int>& in, unsigned blocks, unsigned n, int s,
                                bool thenAll) {
  // in must hold exactly blocks * n values, since each block copies its own slice of n below.
  std::vector<int> out(in.size());
  for (unsigned b = 0; b < blocks; ++b) {
    std::vector<int> sh(in.begin() + b * n, in.begin() + (b + 1) * n);
    for (unsigned t = 0; t < n; ++t) {
      // The comparison is signed on purpose. For s = -3 no item doubles; compared as unsigned, -3
      // would be larger than any t and every item would double.
      if (static_cast<int>(t) < s) sh[t] *= 2;
      if (thenAll) sh[t] += 1;
    }
    // Runs after the whole doubling loop, as the kernel's sum does after the first items finish.
    // With n 64 and s 5, items 0 to 3 are all doubled, so out[0] is twice the sum of the first
    // four inputs. The modulo keeps the indices inside blocks of fewer than four items.
    if (!thenAll) sh[0] += sh[1 % n] + sh[2 % n] + sh[3 % n];
    for (unsigned t = 0; t < n; ++t) out[b * n + t] = sh[t];
  }
  return out;
}

// The cases put s below zero, at zero, inside the block and beyond it. With s 100 and 16 items,
// every item has work and the limit must not carry the loop past the block.
Shape firstCase(unsigned blocks, unsigned n, int s, bool thenAll) {
  return {std::string(thenAll ? "first items, then all" : "first items") + ", s " + std::to_string(s) + ", " +
              std::to_string(blocks) + " x " + std::to_string(n),
          thenAll ? "firstItemsThenAll" : "firstItemsPKiPii", true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -7);
            Outcome o;
            o.run = launchLogged(thenAll ? firstItemsThenAll : firstItems, dim3(blocks), dim3(n), 0,
                                 din.get(), dout.get(), s);
            o.got = dout.read();
            o.want = firstItemsHost(in, blocks, n, s, thenAll);
            return o;
          }};
}

// Each block's values rotated left `rounds[b]` times.
std::vector<int> rotated(const std::vector<int>& in, unsigned blocks, unsigned n,
                         const std::vector<int>& rounds) {
  // rounds needs one non-negative entry per block. A negative count would wrap in the unsigned
  // cast below, so callers turn it into 0 first. With n 16 and 3 rounds, item 14 ends up with the
  // value of item (14 + 3) % 16 = 1.
  std::vector<int> out(in.size());
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned t = 0; t < n; ++t) out[b * n + t] = in[b * n + (t + unsigned(rounds[b])) % n];
  return out;
}

// The enumerators index the names and kernels tables in roundsCase, so all three must keep the
// same order.
enum class From { kConstant, kByValue, kShared, kSharedRace };

Shape roundsCase(From from, unsigned blocks, unsigned n) {
  static const char* const names[] = {"constant memory", "a by-value argument",
                                      "shared memory written before a barrier",
                                      "shared memory written in the same region"};
  static const char* const kernels[] = {"roundsFromConstant", "roundsByValue", "roundsFromShared",
                                        "roundsSharedRace"};
  // Only kSharedRace is expected to stay on fibers, because its bound is written in the region
  // that reads it and is not uniform.
  return {std::string("barrier loop bounded from ") + names[int(from)] + ", " + std::to_string(blocks) +
              " x " + std::to_string(n),
          kernels[int(from)], from != From::kSharedRace, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            std::vector<int> rounds(blocks);
            // The constant and by-value bounds are one value for the whole launch, and the host
            // expects 3, so gRounds has to hold 3 as Rounds{3, 0} does. The shared-memory kernels
            // get a different count per block: five blocks run 1, 2, 3, 4 and 1 rounds. A bound
            // therefore has to be uniform within a block but not across the grid.
            for (unsigned b = 0; b < blocks; ++b)
              rounds[b] = from == From::kConstant || from == From::kByValue ? 3 : int(b % 4 + 1);
            DeviceArray<int> din(in);
            // Allocated in every case but passed only to the two kernels that read their bound
            // through a pointer.
            DeviceArray<int> drounds(rounds);
            DeviceArray<int> dout(in.size(), -7);
            Outcome o;
            switch (from) {
              case From::kConstant:
                o.run = launchLogged(roundsFromConstant, dim3(blocks), dim3(n), 0, din.get(), dout.get());
                break;
              case From::kByValue:
                o.run = launchLogged(roundsByValue, dim3(blocks), dim3(n), 0, din.get(), dout.get(),
                                     Rounds{3, 0});
                break;
              case From::kShared:
                o.run = launchLogged(roundsFromShared, dim3(blocks), dim3(n), 0, din.get(), dout.get(),
                                     drounds.get());
                break;
              case From::kSharedRace:
                o.run = launchLogged(roundsSharedRace, dim3(blocks), dim3(n), 0, din.get(), dout.get(),
                                     drounds.get());
                break;
            }
            o.got = dout.read();
            o.want = rotated(in, blocks, n, rounds);
            return o;
          }};
}

// Each block's sum of its values.
Shape treeCase(unsigned blocks, unsigned n) {
  // Block sizes that are not powers of two test the rounding up at each level. With 7 items the
  // width goes 7, 4, 2, 1: at the first level items 0 to 2 add a partner and item 3 passes through
  // unchanged. With 1 item there is no level, and the sum is the item's own value.
  return {"tree sum level by level, " + std::to_string(blocks) + " x " + std::to_string(n), "treeLevels",
          true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            // One output per block, unlike the cases that store a value per item.
            DeviceArray<int> dout(blocks, -7);
            Outcome o;
            o.run = launchLogged(treeLevels, dim3(blocks), dim3(n), 0, din.get(), dout.get());
            o.got = dout.read();
            o.want.assign(blocks, 0);
            // in is laid out block after block, so i / n names the block that owns value i.
            for (size_t i = 0; i < in.size(); ++i) o.want[i / n] += in[i];
            return o;
          }};
}

Shape roundsArgumentCase(unsigned blocks, unsigned n, int rounds) {
  return {"barrier loop bounded by an argument, " + std::to_string(rounds) + " rounds, " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "roundsFromArgument", true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -7);
            Outcome o;
            o.run = launchLogged(roundsFromArgument, dim3(blocks), dim3(n), 0, din.get(), dout.get(), rounds);
            o.got = dout.read();
            // The kernel gets rounds unchanged, while the host clamps it: -2 must behave like 0
            // and leave the values where they were.
            o.want = rotated(in, blocks, n, std::vector<int>(blocks, rounds < 0 ? 0 : rounds));
            return o;
          }};
}

Shape branchCase(unsigned blocks, unsigned n, int mode) {
  return {"uniform branch around a barrier pair, mode " + std::to_string(mode) + ", " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "branchAroundBarriers", true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -7);
            Outcome o;
            o.run = launchLogged(branchAroundBarriers, dim3(blocks), dim3(n), 0, din.get(), dout.get(), mode);
            o.got = dout.read();
            o.want.resize(in.size());
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t) {
                // Reversal stays within the block. For n 64 and mode 1, item 0 takes in[63] * 2 of
                // its block; for mode 0 it takes in[0] + 1. The item number is added afterwards on
                // both sides of the branch.
                const int v = mode > 0 ? in[b * n + n - 1 - t] * 2 : in[b * n + t] + 1;
                o.want[b * n + t] = v + static_cast<int>(t);
              }
            return o;
          }};
}

Shape carriedSumCase(unsigned blocks, unsigned n, int rounds) {
  return {"per-item sum carried around a barrier loop, " + std::to_string(rounds) + " rounds, " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "sumAroundBarrierLoop", true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -7);
            Outcome o;
            o.run =
                launchLogged(sumAroundBarrierLoop, dim3(blocks), dim3(n), 0, din.get(), dout.get(), rounds);
            o.got = dout.read();
            o.want.assign(in.size(), 0);
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t)
                for (int r = 1; r <= rounds; ++r) o.want[b * n + t] += in[b * n + (t + unsigned(r)) % n];
            return o;
          }};
}

Shape lastBlockCase(unsigned blocks, unsigned n, int count) {
  return {"the last block adds up the partial sums, " + std::to_string(blocks) + " x " + std::to_string(n) +
              ", n " + std::to_string(count),
          "lastBlockSum", true, [=] {
            std::vector<int> in(static_cast<size_t>(count));
            // Values lie between -6 and 6, and any 13 in a row cancel out. For 100000 inputs four
            // are left over, and they give -6 + 1 - 5 + 2 = -8. Sums this small survive the
            // narrowing to int below.
            for (int i = 0; i < count; ++i) in[size_t(i)] = (i * 7) % 13 - 6;
            DeviceArray<int> din(in);
            DeviceArray<long long> partial(blocks, 0);
            // Must start at 0, since the kernel uses this count to find the last block to finish.
            DeviceArray<unsigned> counter(1, 0);
            DeviceArray<long long> result(1, 0);
            Outcome o;
            o.run = launchLogged(lastBlockSum, dim3(blocks), dim3(n), 0, din.get(), count, partial.get(),
                                 counter.get(), result.get());
            long long want = 0;
            for (int v : in) want += v;
            // The counter is left at 0 for the next launch.
            o.got = {static_cast<int>(result.read()[0]), static_cast<int>(counter.read()[0])};
            o.want = {static_cast<int>(want), 0};
            return o;
          }};
}

// Each item's sum of i = start, start + step, ... below n.
Shape strideFromCase(bool linear, unsigned bx, unsigned by, int n) {
  return {std::string("a loop after a barrier from the item's ") + (linear ? "linear index" : "x") + ", " +
              std::to_string(bx) + " x " + std::to_string(by) + ", n " + std::to_string(n),
          linear ? "strideFromLinear" : "strideFromX", true, [=] {
            DeviceArray<int> dout(size_t(bx) * by, -7);
            Outcome o;
            o.run = linear ? launchLogged(strideFromLinear, dim3(1), dim3(bx, by), 0, dout.get(), n)
                           : launchLogged(strideFromX, dim3(1), dim3(bx, by), 0, dout.get(), n);
            o.got = dout.read();
            // y is the outer loop so that the expected values are appended in the order of the
            // items' linear index.
            for (unsigned y = 0; y < by; ++y)
              for (unsigned x = 0; x < bx; ++x) {
                const int start = static_cast<int>(linear ? y * bx + x : x);
                // Starting from x, the step is the row length, so items in the same column get
                // equal sums: for 4 x 3 and n 21, x = 1 gives 1 + 5 + 9 + 13 + 17 = 45. Starting
                // from the linear index, the step is the whole block: for n 41, item 5 gives 5 +
                // 17 + 29 = 51, and 41 itself is excluded.
                const int step = static_cast<int>(linear ? bx * by : bx);
                int sum = 0;
                for (int i = start; i < n; i += step) sum += i;
                o.want.push_back(sum);
              }
            return o;
          }};
}

Shape stageReversedCase(unsigned blocks, unsigned n, int count) {
  return {"staged by a block-stride loop, read back reversed, " + std::to_string(blocks) + " x " +
              std::to_string(n) + ", " + std::to_string(count) + " values",
          "stageReversed", true, [=] {
            // Each block has its own count inputs. count need not be a multiple of n, so items of
            // one block may stage different numbers of values.
            const std::vector<int> in = inputs(size_t(blocks) * count);
            const int a = 11;
            DeviceArray<int> din(in);
            DeviceArray<int> dout(size_t(blocks) * n, -7);
            Outcome o;
            o.run = launchLogged(stageReversed, dim3(blocks), dim3(n), 0, din.get(), dout.get(), count, a);
            o.got = dout.read();
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t) {
                // Unsigned, so that repeated multiplication by 3 wraps instead of overflowing a
                // signed int. The fold depends on order, so values read back in the wrong sequence
                // generally change the result.
                unsigned sum = a;
                // With 64 items and 257 values, item 0 takes q = 0, 64, 128, 192, 256 and reads
                // inputs 256, 192, 128, 64, 0. Item 1 stops after q = 193 and folds only four.
                for (int q = static_cast<int>(t); q < count; q += static_cast<int>(n))
                  sum = sum * 3u + static_cast<unsigned>(in[size_t(b) * count + size_t(count - 1 - q)]);
                o.want.push_back(static_cast<int>(sum));
              }
            return o;
          }};
}

Shape copiedIndexLoopCase(dim3 block, int rounds) {
  return {"threadIdx copied whole in a barrier loop, " + std::to_string(rounds) + " rounds, " +
              std::to_string(block.x) + " x " + std::to_string(block.y) + " x " + std::to_string(block.z),
          "copiedIndexInBarrierLoop", true, [=] {
            DeviceArray<int> dout(size_t(block.x) * block.y * block.z, -7);
            Outcome o;
            o.run = launchLogged(copiedIndexInBarrierLoop, dim3(1), block, 0, dout.get(), rounds);
            o.got = dout.read();
            for (unsigned z = 0; z < block.z; ++z)
              for (unsigned y = 0; y < block.y; ++y)
                for (unsigned x = 0; x < block.x; ++x)
                  o.want.push_back(static_cast<int>(x * 3 + y * 5 + z) * (rounds < 0 ? 0 : rounds));
            return o;
          }};
}

Shape copiedIndexCase(dim3 block) {
  return {"threadIdx copied whole across a barrier, " + std::to_string(block.x) + " x " +
              std::to_string(block.y) + " x " + std::to_string(block.z),
          "copiedIndex", true, [=] {
            DeviceArray<int> dout(size_t(block.x) * block.y * block.z, -7);
            Outcome o;
            o.run = launchLogged(copiedIndex, dim3(1), block, 0, dout.get());
            o.got = dout.read();
            for (unsigned z = 0; z < block.z; ++z)
              for (unsigned y = 0; y < block.y; ++y)
                for (unsigned x = 0; x < block.x; ++x)
                  o.want.push_back(static_cast<int>(x * 10000 + y * 100 + z));
            return o;
          }};
}

Shape copiedIndexGridCase(unsigned grid, unsigned block, int n) {
  return {
      "threadIdx copied whole in a grid-stride loop, " + std::to_string(grid) + " x " + std::to_string(block),
      "copiedIndexGridStride", true, [=] {
        DeviceArray<int> dout(size_t(n), -7);
        Outcome o;
        o.run = launchLogged(copiedIndexGridStride, dim3(grid), dim3(block), 0, dout.get(), n);
        o.got = dout.read();
        // The output is the x of the item that reached i, not i itself. For 3 x 16 the stride is
        // 48, so i = 100 is reached from item 4 of block 0, and 100 % 16 is 4.
        for (int i = 0; i < n; ++i) o.want.push_back(i % static_cast<int>(block));
        return o;
      }};
}

// The block size is fixed at 1024 while each block writes 1028 outputs, so items 0 to 3 run the
// loop twice and the others once.
Shape oneItemCase(unsigned blocks) {
  return {"one item stores, then a block-stride loop, " + std::to_string(blocks) + " x 1024",
          "oneItemThenStride", true, [=] {
            DeviceArray<unsigned> flag(blocks, 0);
            DeviceArray<int> dout(size_t(blocks) * 1028, -7);
            Outcome o;
            o.run = launchLogged(oneItemThenStride, dim3(blocks), dim3(1024), 0, flag.get(), dout.get());
            o.got = dout.read();
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned i = 0; i < 1028; ++i) o.want.push_back(static_cast<int>((i % 1024) * 3 + 5));
            // The flags go behind the outputs in got, and want gets one 7 per block in the same
            // place. This checks the single item's store together with the loop that follows it.
            for (unsigned f : flag.read()) o.got.push_back(static_cast<int>(f));
            o.want.insert(o.want.end(), blocks, 7);
            return o;
          }};
}

Shape startFromArgumentCase(unsigned blocks, unsigned n) {
  return {"an accumulator from an argument, then a block-stride loop, " + std::to_string(blocks) + " x " +
              std::to_string(n),
          "startFromArgument", true, [=] {
            const std::vector<int> in = inputs(255);
            const int a = 0x1234;
            DeviceArray<int> din(in);
            DeviceArray<int> dout(size_t(blocks) * n, -7);
            Outcome o;
            o.run = launchLogged(startFromArgument, dim3(blocks), dim3(n), 0, din.get(), dout.get(), a);
            o.got = dout.read();
            // The loop start depends on the item alone, so every block expects the same n values.
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t) {
                int u = a;
                // With n 511, items 0 to 430 make three steps and the rest two: item 430 reaches
                // 430, 941 and 1452, while item 431 would next reach 1453 and stops. The modulo
                // keeps the index inside the 255 inputs.
                for (unsigned r = t; r < 1453u; r += n) u ^= in[(r * 7u) % 255u];
                o.want.push_back(u);
              }
            return o;
          }};
}

Shape oneArmCase(unsigned blocks, unsigned n) {
  return {"a block-stride loop in one arm, a barrier in the other, " + std::to_string(blocks) + " x " +
              std::to_string(n),
          "strideInOneArm", true, [=] {
            const std::vector<int> in = inputs(size_t(blocks) * n);
            DeviceArray<int> din(in);
            // Holds n outputs for each block first, then five more for each block, all starting at
            // -7.
            DeviceArray<int> dout(size_t(blocks) * (n + 5), -7);
            Outcome o;
            o.run = launchLogged(strideInOneArm, dim3(blocks), dim3(n), 0, din.get(), dout.get(), 99);
            o.got = dout.read();
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t) o.want.push_back(3 ^ in[b * n + (t + 1) % n]);
            // The branch on the block size decides the tail. With 32 items the block-stride loop
            // runs and writes 99 into all five slots; with 100 items the arm with the barrier runs
            // instead and the tail must keep its -7.
            o.want.insert(o.want.end(), size_t(blocks) * 5, n > 64 ? -7 : 99);
            return o;
          }};
}

// The way a kernel the pass must leave on fibers takes here (its own reason
// also when a setting asks for fibers).
bool leftOnFibers(const std::string& way) {
  // Without block functions in the build, the path must equal the general reason exactly.
  // Otherwise only the start of the text is compared, so the log may add detail after the
  // divergent barrier reason.
  if (!blockpath::compiledWithBlockFunctions())
    return way == "fibers: " + blockpath::reasonWithoutBlockFunctions();
  return way.rfind("fibers: barrier in divergent control flow", 0) == 0;
}

}  // namespace

TEST_CASE("Reshaped loops and the variants left alone give the host's results", "[table][shapes]") {
  // Catch2 runs the body again for each generated Shape, so each row launches and reports on its
  // own. To add a row, call one of the factories above with new sizes.
  const Shape c = GENERATE(
      gridCase(512, 256, 1000000), gridCase(4, 64, 1000), gridCase(3, 32, 96), gridCase(5, 7, 3),
      gridCase(2, 16, 0), gridCase(1, 1, 10), gridIntCase(6, 40, 5000), gridIntCase(2, 8, -5),
      blockCase(128, 1000), blockCase(33, 33), argumentStrideCase(4, 32, 999), afterLoopCase(3, 16, 200),
      firstCase(3, 64, 5, false), firstCase(2, 32, 0, false), firstCase(2, 32, -3, false),
      firstCase(2, 16, 100, false), firstCase(4, 256, 128, false), firstCase(2, 32, 7, true),
      roundsCase(From::kConstant, 3, 64), roundsCase(From::kByValue, 2, 100),
      roundsCase(From::kShared, 5, 32), roundsCase(From::kSharedRace, 3, 16), treeCase(3, 256),
      treeCase(2, 128), treeCase(3, 100), treeCase(2, 33), treeCase(4, 7), treeCase(2, 1),
      roundsArgumentCase(3, 64, 5), roundsArgumentCase(2, 48, 1), roundsArgumentCase(2, 32, 0),
      roundsArgumentCase(2, 16, -2), branchCase(3, 64, 1), branchCase(2, 40, 0), carriedSumCase(3, 32, 4),
      carriedSumCase(2, 8, 0), lastBlockCase(16, 256, 100000), lastBlockCase(5, 64, 1000),
      strideFromCase(false, 4, 3, 21), strideFromCase(false, 96, 1, 1000), strideFromCase(true, 4, 3, 41),
      copiedIndexCase(dim3(8, 3, 2)), copiedIndexGridCase(3, 16, 500), stageReversedCase(2, 64, 257),
      stageReversedCase(3, 32, 1000), copiedIndexLoopCase(dim3(4, 3, 2), 3), oneItemCase(2),
      startFromArgumentCase(2, 511), oneArmCase(2, 32), oneArmCase(2, 100));
  // Recorded before the launch so that a failure in any later step names the row it came from.
  CAPTURE(c.name);
  const Outcome o = c.run();
  INFO("standard error of the launch:\n" << o.run.log);
  // A failed launch or sync ends this row here, since neither the logged path nor the outputs
  // would mean anything after it.
  REQUIRE(o.run.launch == vekSuccess);
  REQUIRE(o.run.sync == vekSuccess);
  const std::string way = blockpath::loggedPath(o.run.log, c.kernel);
  CAPTURE(way);
  // The path is checked as well as the values because results agree on both ways of running: a
  // kernel that took the wrong one would go unnoticed otherwise. CHECK lets the row go on, so a
  // wrong path and wrong values are both reported.
  if (c.uniform)
    CHECK(way == blockpath::uniformPath());
  else
    CHECK(leftOnFibers(way));
  CHECK(differences(o.got, o.want) == "");
}
