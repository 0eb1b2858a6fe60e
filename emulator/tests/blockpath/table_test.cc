// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels with uniform barriers give the host's results, on whichever way
// this program runs them (block functions, or fibers when the build or
// VEK_EMU_FIBERS asks), and the launch log says which way that was.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "table_kernels.h"

using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// Each factory below returns a Case whose run closure prepares inputs, launches one kernel and
// works out the expected values on the host; the Outcome carries both value lists and the launch's
// status and log. Where a kernel exchanges values between barriers, the model computes a whole
// round from the previous round's values before moving on. Results are held as long long so that
// one comparison serves the different output types. The test case at the end runs a closure,
// requires both statuses to be good, and then checks the way taken and the values.
struct Outcome {
  Launched run;
  std::vector<long long> got;
  std::vector<long long> want;
};

// Converts element by element: an int keeps its sign, an unsigned ~0u becomes 4294967295, and an
// unsigned long long ~0ull becomes -1.
template <typename T>
std::vector<long long> widen(const std::vector<T>& v) {
  return std::vector<long long>(v.begin(), v.end());
}

// Empty when equal, else the first differences.
std::string differences(const std::vector<long long>& got, const std::vector<long long>& want) {
  // The loop below indexes both vectors up to got.size(), so unequal lengths have to return first.
  if (got.size() != want.size())
    return "got " + std::to_string(got.size()) + " values, want " + std::to_string(want.size());
  std::ostringstream s;
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    // The counter goes up for each mismatch but only the first five are printed: eight wrong
    // values give five entries and a final count of 8.
    if (bad++ < 5) s << "[" << i << "] got " << got[i] << ", want " << want[i] << "; ";
  }
  // With no mismatch nothing is written and the string stays empty, which is what the test case
  // checks for.
  if (bad) s << bad << " of " << got.size() << " differ";
  return s.str();
}

// run is called after the factory that made the case has returned, so the factories capture their
// arguments by copy.
struct Case {
  std::string name;
  std::string kernel;  // as in the launch log (a part of the mangled name)
  std::function<Outcome()> run;
};

// 1-D blocks of n items, `blocks` of them, one int in and one value out per
// item; `host` gives the block's expected values from its inputs.
template <typename Out, typename Launch>
Outcome perItem(unsigned n, unsigned blocks, Out fill, Launch launch,
                const std::function<long long(const std::vector<int>& in, unsigned base, unsigned t)>& host) {
  // size_t(n) makes the product a size_t before multiplying, so it is not formed in unsigned.
  const std::vector<int> in = inputs(size_t(n) * blocks);
  DeviceArray<int> din(in);
  DeviceArray<Out> dout(in.size(), fill);
  Outcome o;
  o.run = launch(din.get(), dout.get());
  o.got = widen(dout.read());
  // Expected values are pushed block by block and item by item, so position b * n + t matches the
  // global index the kernels write to. The model gets the whole input and a base rather than a
  // slice, which also lets it recover the block number as base / n.
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned t = 0; t < n; ++t) o.want.push_back(host(in, b * n, t));
  return o;
}

// With n = 7, item 2 of block 1 has base 7 and expects in[7 + 7 - 1 - 2] = in[11]. The inner
// lambdas may capture by reference because perItem finishes with them before it returns.
Case reverse(unsigned n, unsigned blocks) {
  return {"reverse, top-level barrier, " + std::to_string(blocks) + " x " + std::to_string(n),
          "reverseTopLevel", [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  return launchLogged(reverseTopLevel, dim3(blocks), dim3(n), 0, in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) { return in[base + n - 1 - t]; });
          }};
}

// An input of 5 gives 16. No item depends on another here, so block size and block count cannot
// change the values, only which items compute them.
Case noBarrierCase(unsigned n, unsigned blocks) {
  return {"no barrier, " + std::to_string(blocks) + " x " + std::to_string(n), "noBarrier", [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  return launchLogged(noBarrier, dim3(blocks), dim3(n), 0, in, out);
                },
                [](const std::vector<int>& in, unsigned base, unsigned t) { return 3 * in[base + t] + 1; });
          }};
}

// Does not use perItem, because after several rounds an item's value depends on other items'
// intermediate values; the model has to step the whole block.
Case loops(unsigned n, unsigned blocks, int rounds, int inner) {
  return {"barriers in counted loops, " + std::to_string(rounds) + " x " + std::to_string(inner) +
              " rounds, " + std::to_string(blocks) + " x " + std::to_string(n),
          "rotateInLoop", [=] {
            const std::vector<int> in = inputs(size_t(n) * blocks);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -1);
            Outcome o;
            o.run =
                launchLogged(rotateInLoop, dim3(blocks), dim3(n), 0, din.get(), dout.get(), rounds, inner);
            o.got = widen(dout.read());
            for (unsigned b = 0; b < blocks; ++b) {
              std::vector<int> s(in.begin() + b * n, in.begin() + (b + 1) * n);
              for (int r = 0; r < rounds; ++r) {
                std::vector<int> next(n);
                // For s = {1, 2, 3} and r = 1 this gives {3, 4, 2}; the last item wraps round to
                // slot 0.
                for (unsigned t = 0; t < n; ++t) next[t] = s[(t + 1) % n] + r;
                s = next;
                for (int i = 0; i < inner; ++i) {
                  // Adding n before subtracting 1 keeps the unsigned index from going below zero:
                  // with n = 13, item 0 reads slot 12. Continuing the example, {3, 4, 2} becomes
                  // {5, 7, 6}. next can be reused because each slot is written again before it is
                  // copied to s.
                  for (unsigned t = 0; t < n; ++t) next[t] = s[t] + s[(t + n - 1) % n];
                  s = next;
                }
              }
              o.want.insert(o.want.end(), s.begin(), s.end());
            }
            return o;
          }};
}

// `stop` names the first round that is not run: 6 rounds with stop = 2 run rounds 0 and 1, stop =
// 100 is never reached, and stop = 0 leaves the sums at zero.
Case accumulate(unsigned n, unsigned blocks, int rounds, int stop) {
  return {
      "per-item sum carried through a loop with barriers, " + std::to_string(rounds) + " rounds left at " +
          std::to_string(stop) + ", " + std::to_string(blocks) + " x " + std::to_string(n),
      "accumulateInLoop", [=] {
        const std::vector<int> in = inputs(size_t(n) * blocks);
        DeviceArray<int> din(in);
        DeviceArray<long long> dout(in.size(), -1);
        Outcome o;
        o.run = launchLogged(accumulateInLoop, dim3(blocks), dim3(n), 0, din.get(), dout.get(), rounds, stop);
        o.got = dout.read();
        for (unsigned b = 0; b < blocks; ++b) {
          std::vector<long long> acc(n, 0);
          for (int r = 0; r < rounds && r != stop; ++r) {
            std::vector<long long> next(n);
            // The distance grows with the round: round 0 takes the sum from item t + 1, round 1
            // from item t + 2, both modulo n. The input added is the item's own.
            for (unsigned t = 0; t < n; ++t) next[t] = acc[(t + unsigned(r) + 1) % n] + in[b * n + t];
            acc = next;
          }
          o.want.insert(o.want.end(), acc.begin(), acc.end());
        }
        return o;
      }};
}

// The three steps of the model follow three conditions that are the same for a whole block: the
// mode argument, the parity of the block number and the block size. Blocks of 16 items skip the
// last step, while those of 100 and 1024 take it.
Case branches(unsigned n, unsigned blocks, int mode) {
  return {"barriers in uniform conditionals, mode " + std::to_string(mode) + ", " + std::to_string(blocks) +
              " x " + std::to_string(n),
          "uniformBranches", [=] {
            const std::vector<int> in = inputs(size_t(n) * blocks);
            DeviceArray<int> din(in);
            DeviceArray<int> dout(in.size(), -1);
            Outcome o;
            o.run = launchLogged(uniformBranches, dim3(blocks), dim3(n), 0, din.get(), dout.get(), mode);
            o.got = widen(dout.read());
            for (unsigned b = 0; b < blocks; ++b) {
              std::vector<int> v(n);
              for (unsigned t = 0; t < n; ++t)
                v[t] = mode == 1 ? 2 * in[b * n + n - 1 - t] : in[b * n + (t + 1) % n] + 1;
              if (b % 2 == 0) {
                std::vector<int> w(n);
                // w is separate from v because item t needs the old value of item t + 2, and the
                // last two items wrap round to items 0 and 1.
                for (unsigned t = 0; t < n; ++t) w[t] = v[t] + v[(t + 2) % n];
                v = w;
              }
              if (n > 32) {
                // Copied out before the loop: the first turn sets v[0] to 0, and subtracting v[0]
                // itself would then leave the other items unchanged.
                const int first = v[0];
                for (unsigned t = 0; t < n; ++t) v[t] -= first;
              }
              o.want.insert(o.want.end(), v.begin(), v.end());
            }
            return o;
          }};
}

// The skipped block stores nothing, so the fill value -7 is its expected result. It must stay the
// same in the fill and in the model.
Case returnBefore(unsigned n, unsigned blocks, int skip) {
  return {"uniform return before the barrier (block " + std::to_string(skip) + "), " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "returnBeforeBarrier", [=] {
            return perItem<int>(
                n, blocks, -7,
                [&](const int* in, int* out) {
                  return launchLogged(returnBeforeBarrier, dim3(blocks), dim3(n), 0, in, out, skip);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  // base is a multiple of n, so the quotient is the block number: with n = 33,
                  // base 99 is block 3.
                  return base / n == unsigned(skip) ? -7 : in[base + n - 1 - t];
                });
          }};
}

// The skipped block has already reversed its values when it returns, so it expects those, not the
// fill.
Case returnBetween(unsigned n, unsigned blocks, int skip) {
  return {"uniform return between barriers (block " + std::to_string(skip) + "), " + std::to_string(blocks) +
              " x " + std::to_string(n),
          "returnBetweenBarriers", [=] {
            return perItem<int>(
                n, blocks, -7,
                [&](const int* in, int* out) {
                  return launchLogged(returnBetweenBarriers, dim3(blocks), dim3(n), 0, in, out, skip);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  const int v = in[base + n - 1 - t];
                  // Adds the reversed value of the left neighbour: with n = 20, item 0's left
                  // neighbour is item 19, whose reversed value is in[base + 0].
                  return base / n == unsigned(skip) ? v : v + in[base + n - 1 - (t + n - 1) % n];
                });
          }};
}

// `count` is a global limit, so it can cut through a block: 100 with blocks of 48 stops block 2 at
// its item 4, and 27 with 4 x 7 items excludes just the last one.
Case returnAfter(unsigned n, unsigned blocks, int count) {
  return {"divergent return after the last barrier (" + std::to_string(count) + " items write), " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "returnAfterBarrier", [=] {
            return perItem<int>(
                n, blocks, -7,
                [&](const int* in, int* out) {
                  return launchLogged(returnAfterBarrier, dim3(blocks), dim3(n), 0, in, out, count);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  if (int(base + t) >= count) return -7;
                  // Rebuilds what item u holds after the reversal and its own branch: doubled when
                  // u is a multiple of 3, otherwise reduced by one. The result then needs this for
                  // two items, the right neighbour and the item itself.
                  auto v = [&](unsigned u) {
                    const int r = in[base + n - 1 - u];
                    return u % 3 == 0 ? r * 2 : r - 1;
                  };
                  return v((t + 1) % n) + v(t);
                });
          }};
}

Case dynamic(unsigned n, unsigned blocks) {
  return {"dynamic shared memory, " + std::to_string(blocks) + " x " + std::to_string(n), "dynamicShared",
          [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  // Room for two int arrays of n elements each: with n = 512 and four-byte ints
                  // that is 4096 bytes per block.
                  return launchLogged(dynamicShared, dim3(blocks), dim3(n), 2 * n * sizeof(int), in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  // The unequal factors keep the two arrays' parts of the result distinguishable.
                  return in[base + n - 1 - t] * 1000 + in[base + (t + 1) % n] * 7;
                });
          }};
}

Case privates(unsigned n, unsigned blocks) {
  return {"private array live across a barrier, " + std::to_string(blocks) + " x " + std::to_string(n),
          "privateArray", [=] {
            return perItem<long long>(
                n, blocks, -1,
                [&](const int* in, long long* out) {
                  return launchLogged(privateArray, dim3(blocks), dim3(n), 0, in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  auto priv = [&](unsigned u) {
                    int p[8];
                    // Rebuilds item u's array, starting at slot u % 8 and wrapping: for u = 9 and
                    // an input of 2, slot 1 gets 2 * 1 + 9 = 11 and slot 0 gets 2 * 8 + 9 = 25.
                    for (unsigned k = 0; k < 8; ++k) p[(u + k) % 8] = in[base + u] * int(k + 1) + int(u);
                    return std::vector<int>(p, p + 8);
                  };
                  const std::vector<int> mine = priv(t);
                  long long sum = 0;
                  // The cast comes before the multiplication, so the product is formed in 64 bits.
                  for (int k = 0; k < 8; ++k) sum += static_cast<long long>(mine[k]) * (k + 1);
                  // Combines the item's whole array with one element of the mirror item's array,
                  // so the result depends on each item having kept its own copy across the
                  // barrier.
                  return sum * 10000 + priv(n - 1 - t)[3];
                });
          }};
}

Case live(unsigned n, unsigned blocks, int scale) {
  return {"per-item and block-wide values live across barriers, " + std::to_string(blocks) + " x " +
              std::to_string(n),
          "liveValues", [=] {
            return perItem<long long>(
                n, blocks, -1,
                [&](const int* in, long long* out) {
                  return launchLogged(liveValues, dim3(blocks), dim3(n), 0, in, out, scale);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  // The block-wide value: block 2 with n = 31 gives 200031. It enters the result
                  // twice, once beside the neighbour's value and once at the end.
                  const long long block = (base / n) * 100000LL + n;
                  const unsigned right = (t + 1) % n;
                  // The left neighbour of the right neighbour is the item itself: with n = 31 and
                  // t = 30, right is 0 and its left is 30 again. The term therefore equals the
                  // item's own input times scale.
                  const long long rightLeft = static_cast<long long>(in[base + (right + n - 1) % n]) * scale;
                  return rightLeft + block + static_cast<long long>(in[base + t]) * scale +
                         in[base + t] * 2LL + 2LL * t + block;
                });
          }};
}

std::string dims(const dim3& d) {
  return "(" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + ")";
}

// The expected value packs three numbers in steps of 1024: block, mirrored index, own index. With
// 105 items, item 0 of block 1 expects (1024 + 104) * 1024 + 0 = 1155072. The parts stay apart as
// long as a block has at most 1024 items.
Case shape(dim3 grid, dim3 block) {
  return {"block " + dims(block) + " grid " + dims(grid), "index3d", [=] {
            const unsigned long long items = block.x * block.y * block.z;
            const unsigned long long blocks = grid.x * grid.y * grid.z;
            // The fill becomes -1 when widened, which differs from the expected values, since none
            // of these is negative.
            DeviceArray<unsigned long long> dout(items * blocks, ~0ull);
            Outcome o;
            o.run = launchLogged(index3d, grid, block, 0, dout.get());
            o.got = widen(dout.read());
            for (unsigned long long b = 0; b < blocks; ++b)
              for (unsigned long long l = 0; l < items; ++l)
                o.want.push_back(static_cast<long long>((b * 1024 + (items - 1 - l)) * 1024 + l));
            return o;
          }};
}

// Needs no input: the two indices are the whole result. With 60 items, item 0 expects 59 * 1000 +
// 0 = 59000, and block b repeats the values of block 0.
Case elsewhere(dim3 block, unsigned blocks) {
  return {"threadIdx read in a function of another file, block " + dims(block) + ", " +
              std::to_string(blocks) + " blocks",
          "indexFromElsewhere", [=] {
            const unsigned n = block.x * block.y * block.z;
            DeviceArray<unsigned> dout(size_t(n) * blocks, ~0u);
            Outcome o;
            o.run = launchLogged(indexFromElsewhere, dim3(blocks), block, 0, dout.get());
            o.got = widen(dout.read());
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t) o.want.push_back((n - 1 - t) * 1000LL + t);
            return o;
          }};
}

// One value per block, so the output array has `blocks` elements and perItem does not fit. The
// sizes used include 97, which is not a power of two, and 1, where the sum is the input itself.
Case reduction(unsigned n, unsigned blocks) {
  return {"tree sum over shared memory, " + std::to_string(blocks) + " x " + std::to_string(n), "treeSum",
          [=] {
            const std::vector<int> in = inputs(size_t(n) * blocks, 3);
            DeviceArray<int> din(in);
            DeviceArray<long long> dout(blocks, -1);
            Outcome o;
            o.run = launchLogged(treeSum, dim3(blocks), dim3(n), 0, din.get(), dout.get());
            o.got = dout.read();
            for (unsigned b = 0; b < blocks; ++b) {
              // Summed in 64 bits to match the kernel's long long output.
              long long sum = 0;
              for (unsigned t = 0; t < n; ++t) sum += in[b * n + t];
              o.want.push_back(sum);
            }
            return o;
          }};
}

// Wraps past the block's end: with n = 11, item 10 expects in[base + 1] * 3 + 1.
Case helper(unsigned n, unsigned blocks) {
  return {
      "barriers in a __device__ helper called twice, " + std::to_string(blocks) + " x " + std::to_string(n),
      "helperWithBarrier", [=] {
        return perItem<int>(
            n, blocks, -1,
            [&](const int* in, int* out) {
              return launchLogged(helperWithBarrier, dim3(blocks), dim3(n), 0, in, out);
            },
            [&](const std::vector<int>& in, unsigned base, unsigned t) {
              return in[base + (t + 2) % n] * 3 + 1;
            });
      }};
}

// Expects the same values as reverse, so a difference between the two cases points to where the
// barrier sits rather than to the exchange.
Case noinline(unsigned n, unsigned blocks) {
  return {"barrier in a noinline helper, " + std::to_string(blocks) + " x " + std::to_string(n),
          "noinlineHelper", [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  return launchLogged(noinlineHelper, dim3(blocks), dim3(n), 0, in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) { return in[base + n - 1 - t]; });
          }};
}

// For T = double the inputs are whole numbers, so the products with K are exact and converting
// them to long long for the comparison loses nothing.
template <typename T, int K>
Case templated(const char* type, unsigned n, unsigned blocks) {
  return {std::string("template kernel rotateScaled<") + type + ", " + std::to_string(K) + ">, " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "rotateScaled", [=] {
            const std::vector<int> ints = inputs(size_t(n) * blocks);
            const std::vector<T> in(ints.begin(), ints.end());
            DeviceArray<T> din(in);
            DeviceArray<T> dout(in.size(), T(-1));
            Outcome o;
            o.run = launchLogged(rotateScaled<T, K>, dim3(blocks), dim3(n), 0, din.get(), dout.get());
            for (T v : dout.read()) o.got.push_back(static_cast<long long>(v));
            for (unsigned b = 0; b < blocks; ++b)
              for (unsigned t = 0; t < n; ++t)
                o.want.push_back(static_cast<long long>(in[b * n + (t + K) % n] * K));
            return o;
          }};
}

Case byValue(unsigned n, unsigned blocks) {
  return {"by-value struct arguments, " + std::to_string(blocks) + " x " + std::to_string(n), "byValueArgs",
          [=] {
            Params p{};
            p.scale = 3;
            p.offset = -11;
            // Does not fit in 32 bits, so the result is wrong if the upper half of the field is
            // lost when the record is passed.
            p.bias = 1LL << 40;
            // Each weight has its own decimal place, so a wrong t % 4 shows up as a recognisable
            // difference: item 2 adds 300, item 3 adds 4000.
            p.weight[0] = 1;
            p.weight[1] = 20;
            p.weight[2] = 300;
            p.weight[3] = 4000;
            p.shift = 5;
            const Pair pair{6, 7};
            return perItem<long long>(
                n, blocks, -1,
                [&](const int* in, long long* out) {
                  return launchLogged(byValueArgs, dim3(blocks), dim3(n), 0, p, in, out, pair);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  // Apart from input and weight, the sum is the same for all items: -11 + 6 * 7 =
                  // 31, plus the bias. The input is widened first so that the scaling happens in
                  // 64 bits.
                  return static_cast<long long>(in[base + (t + p.shift) % n]) * p.scale + p.offset + p.bias +
                         static_cast<long long>(p.weight[t % 4]) + pair.a * pair.b;
                });
          }};
}

Case writtenByValue(unsigned n, unsigned blocks) {
  return {
      "by-value struct argument written by every item, " + std::to_string(blocks) + " x " + std::to_string(n),
      "writesByValue", [=] {
        Counts counts{};
        // Slot i starts at 10 * i, so the result also tells which slot an item read.
        for (int i = 0; i < 8; ++i) counts.v[i] = 10 * i;
        return perItem<int>(
            n, blocks, -1,
            [&](const int* in, int* out) {
              return launchLogged(writesByValue, dim3(blocks), dim3(n), 0, counts, in, out);
            },
            [&](const std::vector<int>& in, unsigned base, unsigned t) {
              // The added 1 is the item's own increment. Items 1 and 9 use the same slot and both
              // expect 10 + 1; if they shared one copy, one of them could see the other's
              // increment as well.
              return in[base + n - 1 - t] + 10 * int(t % 8) + 1;
            });
      }};
}

// The element count is independent of blocks * n, so the arrays are sized by `size` and perItem is
// not used. With 3 x 64 items and 1000 elements, items have to take several strides.
Case gridStride(unsigned n, unsigned blocks, int size) {
  return {"grid-stride loop with a condition around a barrier, " + std::to_string(size) + " elements, " +
              std::to_string(blocks) + " x " + std::to_string(n),
          "gridStrideBarrier", [=] {
            const std::vector<int> in = inputs(size_t(size));
            DeviceArray<int> din(in), dout(in.size(), -1);
            Outcome o;
            o.run = launchLogged(gridStrideBarrier, dim3(blocks), dim3(n), 0, din.get(), dout.get(), size);
            o.got = widen(dout.read());
            for (int i = 0; i < size; ++i) {
              // Mirrors i within its tile of n elements. With n = 64 and size = 1000, i = 998 lies
              // in the tile at 960 and pairs with 985, while i = 960 pairs with 1023, which is
              // past the end, so its own input is added twice.
              const int base = i - i % int(n), other = base + int(n) - 1 - (i - base);
              o.want.push_back(in[i] + (other < size ? in[other] : in[i]));
            }
            return o;
          }};
}

#if VEK_BLOCKPATH_HAVE_PASS
Case externDynamic(unsigned n, unsigned blocks) {
  return {"extern __shared__ arrays, " + std::to_string(blocks) + " x " + std::to_string(n), "externShared",
          [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  // The dynamic memory is sized for one array of n ints, since both extern names
                  // refer to the same bytes.
                  return launchLogged(externShared, dim3(blocks), dim3(n), n * sizeof(int), in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  // The final 1 is the kernel's result for the two arrays having the same address;
                  // different addresses would make each item's value wrong.
                  return in[base + n - 1 - t] * 5 + 1;
                });
          }};
}
#endif

// The model is a function of one input alone, so the expected value needs neither the block size
// nor the item's position.
Case math(unsigned n, unsigned blocks) {
  return {"device min, max, abs and float functions, " + std::to_string(blocks) + " x " + std::to_string(n),
          "deviceMath", [=] {
            return perItem<int>(
                n, blocks, -1,
                [&](const int* in, int* out) {
                  return launchLogged(deviceMath, dim3(blocks), dim3(n), 0, in, out);
                },
                [&](const std::vector<int>& in, unsigned base, unsigned t) {
                  return deviceMathModel(in[base + t]);
                });
          }};
}

}  // namespace

TEST_CASE("Kernels with uniform barriers give the host's results and run the way the build chose",
          "[table]") {
  // Catch2 runs the body once for each generated case. Building the list launches nothing, because
  // the factories return only names and closures; the work happens in c.run(). The sizes include
  // one-item blocks, odd sizes that exercise the wrapped indices, and full blocks of 1024 items.
  const Case c = GENERATE(
      noBarrierCase(1, 1), noBarrierCase(256, 7), reverse(1, 3), reverse(7, 5), reverse(64, 4),
      reverse(1024, 3), reverse(33, 64), loops(16, 3, 0, 0), loops(13, 4, 5, 2), loops(256, 2, 3, 1),
      accumulate(24, 3, 6, 100), accumulate(24, 3, 6, 2), accumulate(5, 2, 4, 0), branches(16, 4, 0),
      branches(100, 5, 1), branches(1024, 2, 0), returnBefore(32, 4, 0), returnBefore(33, 5, 3),
      returnBetween(20, 3, 1), returnBetween(64, 2, 0), returnAfter(48, 3, 100), returnAfter(7, 4, 27),
      dynamic(5, 3), dynamic(512, 2), privates(9, 3), privates(256, 2), live(31, 4, 7), live(1024, 2, -3),
      shape(dim3(1), dim3(1, 1, 1)), shape(dim3(3), dim3(7, 3, 5)), shape(dim3(2, 2, 2), dim3(32, 32, 1)),
      shape(dim3(1, 3, 1), dim3(8, 8, 16)), shape(dim3(2, 1, 3), dim3(1, 1, 64)),
      shape(dim3(4), dim3(1, 17, 3)), shape(dim3(2), dim3(1024, 1, 1)), elsewhere(dim3(50), 3),
      elsewhere(dim3(5, 3, 4), 2), reduction(256, 5), reduction(1024, 2), reduction(97, 3), reduction(1, 2),
      helper(64, 3), helper(11, 2), noinline(40, 2), templated<int, 3>("int", 128, 3),
      templated<double, 5>("double", 37, 2), byValue(64, 3), byValue(19, 2), writtenByValue(16, 3),
      writtenByValue(33, 2), gridStride(64, 3, 1000), gridStride(128, 2, 256), gridStride(33, 7, 5000),
#if VEK_BLOCKPATH_HAVE_PASS
      externDynamic(16, 3), externDynamic(1024, 2),
#endif
      math(100, 10));
  CAPTURE(c.name);
  const Outcome o = c.run();
  INFO("standard error of the launch:\n" << o.run.log);
  // A failed REQUIRE ends this run of the body, so values from a launch that did not succeed are
  // not compared.
  REQUIRE(o.run.launch == vekSuccess);
  REQUIRE(o.run.sync == vekSuccess);
  // A CHECK lets the body continue, so a wrong way of running is reported together with any wrong
  // values.
  CHECK(blockpath::loggedPath(o.run.log, c.kernel) == blockpath::uniformPath());
  // Comparing the text with an empty string makes Catch2 print the first differences when the
  // check fails.
  CHECK(differences(o.got, o.want) == "");
}
