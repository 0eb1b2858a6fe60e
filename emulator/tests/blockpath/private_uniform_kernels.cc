// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "private_uniform_kernels.h"

// Most kernels here load one value per item, pass it around the block through the __shared__ array
// s in rounds of two barriers, and store it at the item's global index. They differ mainly in
// where the round count comes from: a by-value argument, constant memory, a __device__ variable or
// a __shared__ word. rotate does one such round, and the items of a block must call it equally
// often or their barriers no longer pair up. The arrays s have 1024 slots, which bounds the block
// size.
__constant__ int cPasses;

namespace {

__device__ int gPasses;
__device__ unsigned gBits;

__device__ inline unsigned linear() {
  return threadIdx.x + blockDim.x * threadIdx.y;
}

__device__ inline unsigned items() {
  return blockDim.x * blockDim.y;
}

// One round: every item takes its right neighbour's value plus `add`.
__device__ inline int rotate(int* s, int v, int add) {
  const unsigned lin = linear(), n = items();
  s[lin] = v;
  // Without this barrier an item could read its neighbour's slot before the neighbour has stored
  // to it.
  __syncthreads();
  // The index wraps at the block's end: with n = 24, item 23 reads slot 0.
  v = s[(lin + 1) % n] + add;
  // Holds back the next round's store to s[lin] until the left neighbour has read this round's
  // value.
  __syncthreads();
  return v;
}

}  // namespace

template <typename R>
__global__ void countDown(R c, const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned g = blockIdx.x * items() + linear();
  int v = in[g];
  while (c.rounds-- > 0) v = rotate(s, v, c.step);
  out[g] = v;
}

template __global__ void countDown<Rounds>(Rounds, const int*, int*);
template __global__ void countDown<WideRounds>(WideRounds, const int*, int*);

__global__ void countDownOneItem(Rounds c, int who, int rounds, const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  // c is the item's own copy, so the other items keep the count they were launched with; `rounds`
  // must equal it for the barriers to match.
  if (lin == unsigned(who)) c.rounds = rounds;
  int v = in[g];
  while (c.rounds-- > 0) v = rotate(s, v, c.step);
  out[g] = v;
}

__global__ void constantPasses(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned g = blockIdx.x * items() + linear();
  int v = in[g];
  for (int p = 0; p < cPasses; ++p) v = rotate(s, v, p);
  out[g] = v;
}

__global__ void globalPassesOneItem(const int* in, int* out, int passes) {
  __shared__ int s[1024];
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  // One item writes and the barrier below publishes the bound before the loop condition reads it.
  if (lin == 0) gPasses = passes;
  __syncthreads();
  int v = in[g];
  for (int p = 0; p < gPasses; ++p) v = rotate(s, v, p);
  out[g] = v;
}

__global__ void sharedPassesOneItem(const int* in, int* out, int passes) {
  __shared__ int s[1024];
  __shared__ int sPasses;
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  if (lin == 0) sPasses = passes;
  __syncthreads();
  int v = in[g];
  for (int p = 0; p < sPasses; ++p) v = rotate(s, v, p);
  out[g] = v;
}

__global__ void sharedPassesEveryItem(const int* in, int* out, int passes) {
  __shared__ int s[1024];
  __shared__ int sPasses;
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  sPasses = passes;
  int v = in[g];
  for (int p = 0; p < sPasses; ++p) v = rotate(s, v, p);
  out[g] = v;
}

__global__ void perItemLoopThenBarrierLoop(const int* in, int* out, int m) {
  __shared__ int s[1024];
  const unsigned lin = linear(), n = items(), g = blockIdx.x * n + lin;
  int b = 0;
  // The trip count depends on the item: item 0 adds 14 terms (0 to 39), item 40 adds one, and
  // items from 41 on add none. All of them meet again before the first barrier.
  for (unsigned i = lin; i < 41; i += 3) b += int(i);
  for (int r = 0; r < m; ++r) {
    s[lin] = b + in[g];
    __syncthreads();
    b = s[(lin + 1) % n];
    __syncthreads();
  }
  out[g] = b;
}

__global__ void switchEveryResidue(const int* in, int* out, int rounds) {
  __shared__ int s[1024];
  const unsigned lin = linear(), n = items(), g = blockIdx.x * n + lin;
  int v = in[g];
  for (int r = 0; r < rounds; ++r) {
    switch (lin % 4u) {
      case 0:
        v += 1;
        break;
      case 1:
        v *= 2;
        break;
      case 2:
        v -= 3;
        break;
      case 3:
        v ^= 5;
        break;
    }
    s[lin] = v;
    __syncthreads();
    v = s[n - 1 - lin];
    __syncthreads();
  }
  out[g] = v;
}

__global__ void linLoopAfterBarrier(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned lin = linear(), n = items(), g = blockIdx.x * n + lin;
  s[lin] = in[g];
  __syncthreads();
  int acc = 0;
  // With n = 20, item 0 visits i = 0, 7, ... 56, nine terms, and i % n brings them back into the
  // block's slots.
  for (unsigned i = lin; i < 3 * n; i += 7) acc += s[i % n];
  out[g] = acc;
}

__global__ void emptyStrideLoop(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned lin = linear(), n = items(), g = blockIdx.x * n + lin;
  s[lin] = in[g];
  __syncthreads();
  const int unused = s[0];
  (void)unused;
  for (unsigned i = lin; i < 100; i += n) {
  }
  out[g] = s[n - 1 - lin];
}

__global__ void atomicBitsPasses(const int* in, int* out) {
  __shared__ int s[1024];
  __shared__ unsigned bits;
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  if (lin == 0) bits = 0;
  // Without this barrier, item 0's clearing store could wipe out bits that faster items have
  // already set.
  __syncthreads();
  atomicOr(&bits, 1u << (lin % 3u));
  __syncthreads();
  int v = in[g];
  // With three or more items in the block, bits 0 to 2 are all set, the word is 7 and the loop
  // runs three rounds.
  for (int p = 0; p < __builtin_popcount(bits); ++p) v = rotate(s, v, p);
  out[g] = v;
}

__global__ void globalAtomicBitsPasses(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned lin = linear(), g = blockIdx.x * items() + lin;
  if (lin == 0) gBits = 0;
  __syncthreads();
  atomicOr(&gBits, 1u << (lin % 3u));
  __syncthreads();
  int v = in[g];
  for (int p = 0; p < __builtin_popcount(gBits); ++p) v = rotate(s, v, p);
  out[g] = v;
}
