// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that combine the shapes the block pass rewrites (flags set by one
// item, block-stride loops, votes, per-item switches) in ways that once gave
// invalid block functions (combined_kernels.cc). Each is uniform and has a
// block function unless the build or a setting asks for fibers.
#ifndef VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H

#include "vek/vek_runtime.h"

// Item 0 sets a __shared__ flag (on > 3); after the barrier, when it is
// set, a block-stride loop from threadIdx.x writes out[block * n + i] =
// i * 2 + block for i < n, then a barrier; else out stays as it was.
__global__ void flagGuardedStride(int* out, int n, int on);
// `rounds` block votes any = __syncthreads_or(t == r); items with
// t % 4 >= 2 add each to their count, the others keep 0 (a switch whose
// only arm with work is its default): out[g] = that count.
__global__ void voteThenSwitch(int* out, int rounds);

// Passed by value (byval: larger than two registers), written by every item.
struct Record {
  unsigned n;
  int w[4];
  float f;
};
// before = rec.w[0]; barrier; each item adds its t to its own copy's
// w[(t + 1) % 4] and puts w[0] in shared memory; barrier;
// out[g] = (the block's item n-1-t's w[0]) * 1000 + before.
__global__ void recordAcrossBarriers(Record rec, int* out);

// acc = in[g]; barrier; a block-stride loop from threadIdx.x adds every
// i < n it visits to acc; out[g] = acc.
__global__ void sumFromBefore(const int* in, int* out, int n);

// kTable of combined_kernels.cc, for the host's side.
extern const int kTableHost[16];
// A __constant__ table read beside global atomics, before the barriers and
// after them, and a store into dynamic shared memory (n ints):
// low[3] = min over items of (t * 2 + kTable[2] + block * 2 + 5) and
// 100 + block; *sum += (kTable[(t + 6) % 16] & 1023) + kTable[2] per item;
// out[g] = kTable[(u + 6) % 16] + u, u = (t + 1) % n.
__global__ void constantAroundBarriers(unsigned long long* low, unsigned* sum, int* out);

#endif  // VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H
