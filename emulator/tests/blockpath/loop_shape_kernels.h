// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Loops the block pass reshapes (loop_shape_kernels.cc), each beside the
// variants it must leave as they are: grid-stride loops (the item loop goes
// inside), regions where only the first items have work (the item loop
// stops early), and bounds that are uniform because of where they are read
// from, and barrier kernels whose regions each get an item loop of their
// own. Every kernel has a block function unless the build or a setting asks
// for fibers; the results are the same either way.
#ifndef VEK_EMU_TESTS_BLOCKPATH_LOOP_SHAPE_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_LOOP_SHAPE_KERNELS_H

#include <cstddef>

#include "vek/vek_runtime.h"

// for (i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
//   out[i] = in[i] * 3 + threadIdx.x  (size_t, and int: a signed test)
__global__ void gridStride(const int* in, int* out, size_t n);
__global__ void gridStrideInt(const int* in, int* out, int n);
// The block strides alone: one block, i = threadIdx.x, i += blockDim.x.
__global__ void blockStride(const int* in, int* out, unsigned long long n);
// Kept as plain item loops: a stride given as an argument, and code after
// the loop (out[n + g] = g).
__global__ void argumentStride(const int* in, int* out, size_t n, size_t stride);
__global__ void codeAfterLoop(const int* in, int* out, size_t n);

// After a barrier, items t < s (s an argument, signed) double their value
// of the block's shared copy; item 0 then adds up the first four.
__global__ void firstItems(const int* in, int* out, int s);
// Kept whole: items past s still store after the branch joins.
__global__ void firstItemsThenAll(const int* in, int* out, int s);

// A barrier loop bounded by a __device__ variable that no code writes
// (read as constant memory), by a by-value argument's field, and by a value
// item 0 writes to shared memory before a barrier: every item rotates its
// block's values `rounds` times through shared memory.
extern __device__ int gRounds;
struct Rounds {
  int n;
  int pad;
};
__global__ void roundsFromConstant(const int* in, int* out);
__global__ void roundsByValue(const int* in, int* out, Rounds r);
__global__ void roundsFromShared(const int* in, int* out, const int* rounds);
// Not uniform: the items write the shared bound in the region that reads it
// (the last writer's value is what each item sees next), so the barrier loop
// stays on fibers.
__global__ void roundsSharedRace(const int* in, int* out, const int* rounds);

// Regions in program order, one item loop each. A tree sum that is exact
// for any block size: each level halves the width w (rounded up) and items
// t < w - ceil(w / 2) add their partner's value; item 0 writes the sum.
__global__ void treeLevels(const int* in, int* out);
// The rotation of roundsFromConstant, `rounds` (an argument) times.
__global__ void roundsFromArgument(const int* in, int* out, int rounds);
// A branch on an argument around a pair of barriers: mode > 0 reverses the
// block's values and doubles them, else adds 1; then out = value + t.
__global__ void branchAroundBarriers(const int* in, int* out, int mode);
// A per-item sum carried around a barrier loop (through a private
// variable): each item adds its right neighbour's value `rounds` times, the
// values rotating.
__global__ void sumAroundBarrierLoop(const int* in, int* out, int rounds);

// Values from before a barrier in the regions after it. The last block to
// finish adds up every block's partial sum (a tree in shared memory, a
// counter, a flag item 0 sets). A loop after a barrier starts from the
// item's x (out = the sum of x, x + blockDim.x, ... below n), or from its
// linear index (a sum the same way, striding by the block).
__global__ void lastBlockSum(const int* in, int n, long long* partial, unsigned* counter, long long* result);
__global__ void strideFromX(int* out, int n);
__global__ void strideFromLinear(int* out, int n);
// A block's n inputs staged in shared memory by a block-stride loop, then
// read back reversed the same way: out[item] = its staged values n - 1 - q
// for its q, folded as sum = sum * 3 + value (unsigned) from sum = `a`.
__global__ void stageReversed(const int* in, int* out, int n, int a);
// The whole index copied (one load of x and y once optimised): before a
// barrier, out[item] = x * 10000 + y * 100 + z; in a grid-stride loop
// without barriers, out[i] = x; in a barrier loop run `rounds` times, out =
// the sum of x * 3 + y * 5 + z over the rounds.
__global__ void copiedIndex(int* out);
__global__ void copiedIndexGridStride(int* out, int n);
__global__ void copiedIndexInBarrierLoop(int* out, int rounds);
// After a barrier: item 1 sets flag[block], then out[block * 1028 + i] =
// 3 * x + 5 for the items' block-stride i < 1028. Then an accumulator that
// starts from an argument: u = a ^ in[(r * 7) % 255] for each r = x, x +
// blockDim.x, ... below 1453.
__global__ void oneItemThenStride(unsigned* flag, int* out);
__global__ void startFromArgument(const int* in, int* out, int a);
// out[item] = 3 ^ its right neighbour's input (read through shared memory)
// after a uniform branch on blockDim.x > 64 that holds a barrier on one side
// and, on the other, a block-stride loop writing 5 values v after the block's
// outputs.
__global__ void strideInOneArm(const int* in, int* out, int v);

#endif  // VEK_EMU_TESTS_BLOCKPATH_LOOP_SHAPE_KERNELS_H
