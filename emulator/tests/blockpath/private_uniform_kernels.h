// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels whose barriers are uniform through private variables, constant
// memory or per-item control flow before them (private_uniform_kernels.cc),
// and their near misses, which must keep fibers. `lin` is the item's linear
// index in its block of n items, `g` blockIdx.x * n + lin.
#ifndef VEK_EMU_TESTS_BLOCKPATH_PRIVATE_UNIFORM_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_PRIVATE_UNIFORM_KERNELS_H

#include "vek/vek_runtime.h"

// In registers, and (padded) passed as a byval copy.
struct Rounds {
  int rounds;
  int step;
};
struct WideRounds {
  int rounds;
  int step;
  long long pad[3];
};

// Set by the host before the launches.
extern __constant__ int cPasses;

// `while (c.rounds-- > 0)` around two barriers, each round v = the right
// neighbour's v + c.step: out[g] = in[block's (lin+k)%n] + k * step.
template <typename R>
__global__ void countDown(R c, const int* in, int* out);
// The same, but item `who` first sets c.rounds = `rounds` (the host passes
// the value every item has: the pass cannot know).
__global__ void countDownOneItem(Rounds c, int who, int rounds, const int* in, int* out);
// `for (p = 0; p < cPasses; ++p)` around two barriers, v = right neighbour's + p.
__global__ void constantPasses(const int* in, int* out);
// The same bound in a __device__ variable item 0 writes before the first
// barrier (one block only: other blocks would race).
__global__ void globalPassesOneItem(const int* in, int* out, int passes);
// The bound in __shared__ memory, written by item 0 before a barrier.
__global__ void sharedPassesOneItem(const int* in, int* out, int passes);
// The bound in __shared__ memory every item writes, read without a barrier.
__global__ void sharedPassesEveryItem(const int* in, int* out, int passes);
// b = the sum of lin, lin+3, ... below 41; then m rounds of
// `s[lin] = b + in[g]; barrier; b = s[(lin+1)%n]; barrier`: out[g] = b.
__global__ void perItemLoopThenBarrierLoop(const int* in, int* out, int m);
// `rounds` times: v changed by a switch on lin % 4 with a case for every
// residue, then v = s[n-1-lin] across barriers.
__global__ void switchEveryResidue(const int* in, int* out, int rounds);
// A barrier, then a loop from the 2-D linear index over the block's values:
// out[g] = sum of s[i % n] for i = lin, lin+7, ... below 3n.
__global__ void linLoopAfterBarrier(const int* in, int* out);
// Every item sets bit lin % 3 of a __shared__ word with atomicOr between two
// barriers; then popcount(word) rounds of v = right neighbour's + p.
__global__ void atomicBitsPasses(const int* in, int* out);
// The same word in a __device__ variable (one block only).
__global__ void globalAtomicBitsPasses(const int* in, int* out);
// A barrier, an unused load of shared memory and an empty block-stride
// loop: out[g] = in[block's n-1-lin].
__global__ void emptyStrideLoop(const int* in, int* out);

#endif  // VEK_EMU_TESTS_BLOCKPATH_PRIVATE_UNIFORM_KERNELS_H
