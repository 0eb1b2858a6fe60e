// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels whose barriers are uniform (table_kernels.cc): each has a block
// function unless the build or a setting asks for fibers. Every kernel
// indexes its block as x fastest; `g` is blockIdx.x * items + item.
#ifndef VEK_EMU_TESTS_BLOCKPATH_TABLE_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_TABLE_KERNELS_H

#include <cstdint>

#include "vek/vek_runtime.h"

// No barrier: out[g] = 3 * in[g] + 1.
__global__ void noBarrier(const int* in, int* out);
// One barrier at top level: the block's values reversed through shared memory.
__global__ void reverseTopLevel(const int* in, int* out);
// `rounds` times (a counted loop, two barriers each): every item takes its
// right neighbour's value plus the round; then `inner` rounds of a nested
// loop add the left neighbour.
__global__ void rotateInLoop(const int* in, int* out, int rounds, int inner);
// A per-item sum carried through a counted loop with barriers, which every
// item leaves at round `stop` (a uniform break); each round an item takes
// the sum of item (t+r+1)%n plus its own input.
__global__ void accumulateInLoop(const int* in, long long* out, int rounds, int stop);
// Barriers in conditionals on the argument, blockIdx and blockDim.
__global__ void uniformBranches(const int* in, int* out, int mode);
// Block `skip` returns before any barrier; the others reverse.
__global__ void returnBeforeBarrier(const int* in, int* out, int skip);
// Reverses; block `skip` returns after the first barrier, before the
// second, the others then add their left neighbour.
__global__ void returnBetweenBarriers(const int* in, int* out, int skip);
// Reverse, then items at or past `count` (globally) return early; between
// barriers items take different branches.
__global__ void returnAfterBarrier(const int* in, int* out, int count);
// Two arrays in dynamic shared memory: out[g] = a[n-1-t] * 1000 + b[(t+1)%n].
__global__ void dynamicShared(const int* in, int* out);
// An eight-element private array written before a barrier, read after it.
__global__ void privateArray(const int* in, long long* out);
// Values of several types live across two barriers: per item and block-wide.
__global__ void liveValues(const int* in, long long* out, int scale);
// Any 1-D to 3-D block and grid: out[block * items + lin] =
// (block * 1024 + (items - 1 - lin)) * 1024 + lin, lin from threadIdx read
// after the barrier.
__global__ void index3d(unsigned long long* out);
// Tree sum over shared memory, any block size: out[blockIdx.x] = sum of the block's in.
__global__ void treeSum(const int* in, long long* out);
// A __device__ helper with the barriers, called twice: out[g] = in[(t+2)%n] * 3 + 1.
__global__ void helperWithBarrier(const int* in, int* out);
// The barrier in a noinline helper (a hint the pass may override; at -O0
// every function is noinline): out[g] = in[block's n-1-t].
__global__ void noinlineHelper(const int* in, int* out);
// out[g] = in[block's (t+K)%n] * K, in shared memory of T.
template <typename T, int K>
__global__ void rotateScaled(const T* in, T* out);

// Defined in elsewhere.cc, which the pass does not see with the kernel: the
// calling item's linear index, read from threadIdx there.
__device__ unsigned indexElsewhere();
// out[g] = (n-1-t) * 1000 + t, both indices from indexElsewhere(), before
// and after a barrier.
__global__ void indexFromElsewhere(unsigned* out);

// Passed by value: larger than two registers (byval) and small.
struct Params {
  int scale;
  int offset;
  long long bias;
  double weight[4];
  unsigned shift;
};
struct Pair {
  int a;
  int b;
};
// out[g] = in[(t+shift)%n] * scale + offset + bias + weight[t%4] + pair.a * pair.b
__global__ void byValueArgs(Params p, const int* in, long long* out, Pair pair);

struct Counts {
  int v[8];
};
// Each item adds one to its slot of its by-value copy (items t and t+8 share
// a slot): out[g] = in[block's n-1-t] + c.v[t%8] + 1.
__global__ void writesByValue(Counts c, const int* in, int* out);

// A grid-stride loop over n elements with `if (i < n)` around the accesses
// before and after a barrier: out[i] = in[i] + in[the block's other end of
// the tile, or i itself past n].
__global__ void gridStrideBarrier(const int* in, int* out, int n);
// Two `extern __shared__` arrays (one used in a device function) name the
// same dynamic shared memory: out[g] = in[block's n-1-t] * 5 + same address.
// Built with the block pass only.
__global__ void externShared(const int* in, int* out);
// min, max, abs and <cmath>'s float functions; out[g] rounds their sum.
__global__ void deviceMath(const int* in, int* out);
// What deviceMath computes for one input, on the host.
long long deviceMathModel(int v);

#endif  // VEK_EMU_TESTS_BLOCKPATH_TABLE_KERNELS_H
