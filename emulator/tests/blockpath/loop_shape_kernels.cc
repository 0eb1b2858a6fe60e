// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "loop_shape_kernels.h"

// Kernels that run loops and branches of different shapes over one-dimensional blocks. The first
// ones use no barrier: each item strides through the input from its own start and writes three
// times the element plus its x index. The others load their block into shared memory, wait, then
// transform it between barriers, several through rotate() with a round count from a different
// source. Items of a block must agree on that count, as each round holds two barriers. The shared
// arrays limit a block to 1024 items.
__global__ void gridStride(const int* in, int* out, size_t n) {
  for (size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x; i < n;
       i += static_cast<size_t>(blockDim.x) * gridDim.x)
    out[i] = in[i] * 3 + static_cast<int>(threadIdx.x);
}

__global__ void gridStrideInt(const int* in, int* out, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    out[i] = in[i] * 3 + static_cast<int>(threadIdx.x);
}

__global__ void blockStride(const int* in, int* out, unsigned long long n) {
  // The start leaves out the block index, so each block covers all n elements and writes the same
  // values. With blocks of 8, element 21 is written by item 5 of each.
  for (unsigned long long i = threadIdx.x; i < n; i += blockDim.x) out[i] = in[i] * 3 + static_cast<int>(threadIdx.x);
}

__global__ void argumentStride(const int* in, int* out, size_t n, size_t stride) {
  // A stride of blockDim.x * gridDim.x visits each element once. A smaller one makes items
  // overlap, and 0 never ends for an item that starts below n.
  for (size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride)
    out[i] = in[i] * 3 + static_cast<int>(threadIdx.x);
}

__global__ void codeAfterLoop(const int* in, int* out, size_t n) {
  const size_t g = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  for (size_t i = g; i < n; i += static_cast<size_t>(blockDim.x) * gridDim.x)
    out[i] = in[i] * 3 + static_cast<int>(threadIdx.x);
  // Runs even for items whose loop had no pass, so out needs n elements plus one per item of the
  // grid.
  out[n + g] = static_cast<int>(g);
}

__global__ void firstItems(const int* in, int* out, int s) {
  __shared__ int sh[1024];
  const int t = threadIdx.x;
  const int g = blockIdx.x * blockDim.x + t;
  sh[t] = in[g];
  __syncthreads();
  if (t < s) sh[t] *= 2;
  __syncthreads();
  // The remainders keep the indices inside blocks of fewer than four items. Inputs 1, 2, 3, 4 with
  // s = 2 become 2, 4, 3, 4, and item 0 ends with 13.
  if (t == 0) sh[0] += sh[1 % blockDim.x] + sh[2 % blockDim.x] + sh[3 % blockDim.x];
  __syncthreads();
  out[g] = sh[t];
}

__global__ void firstItemsThenAll(const int* in, int* out, int s) {
  __shared__ int sh[1024];
  const int t = threadIdx.x;
  const int g = blockIdx.x * blockDim.x + t;
  sh[t] = in[g];
  __syncthreads();
  if (t < s) sh[t] *= 2;
  // Needs no barrier after the doubling, as each item touches only its own entry. An input of 5
  // becomes 11 below s and 6 elsewhere.
  sh[t] += 1;
  __syncthreads();
  out[g] = sh[t];
}

__device__ int gRounds = 3;

namespace {

// Every item takes its right neighbour's value, `rounds` times.
__device__ void rotate(int* sh, int rounds) {
  const unsigned t = threadIdx.x, n = blockDim.x;
  for (int r = 0; r < rounds; ++r) {
    const int v = sh[(t + 1) % n];
    // All items must have read their neighbour before anyone overwrites an entry; the second
    // barrier finishes the writes before the next round reads. One round turns 10, 20, 30, 40 into
    // 20, 30, 40, 10.
    __syncthreads();
    sh[t] = v;
    __syncthreads();
  }
}

}  // namespace

__global__ void roundsFromConstant(const int* in, int* out) {
  __shared__ int sh[1024];
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  sh[threadIdx.x] = in[g];
  __syncthreads();
  rotate(sh, gRounds);
  out[g] = sh[threadIdx.x];
}

__global__ void roundsByValue(const int* in, int* out, Rounds r) {
  __shared__ int sh[1024];
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  sh[threadIdx.x] = in[g];
  __syncthreads();
  rotate(sh, r.n);
  out[g] = sh[threadIdx.x];
}

__global__ void roundsFromShared(const int* in, int* out, const int* rounds) {
  __shared__ int sh[1024];
  __shared__ int count;
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  sh[threadIdx.x] = in[g];
  // Item 0 alone stores the count, and the barrier below makes it visible before the others use it
  // as their loop bound.
  if (threadIdx.x == 0) count = rounds[blockIdx.x];
  __syncthreads();
  rotate(sh, count);
  out[g] = sh[threadIdx.x];
}

__global__ void roundsSharedRace(const int* in, int* out, const int* rounds) {
  __shared__ int sh[1024];
  __shared__ int count;
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  sh[threadIdx.x] = in[g];
  __syncthreads();
  // All items store the same value, so the count each one reads next does not depend on whose
  // store came last.
  count = rounds[blockIdx.x];
  rotate(sh, count);
  out[g] = sh[threadIdx.x];
}

__global__ void treeLevels(const int* in, int* out) {
  __shared__ int sh[1024];
  const unsigned t = threadIdx.x;
  sh[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  for (unsigned w = blockDim.x; w > 1;) {
    // Rounding up leaves the middle entry of an odd width for the next level: width 5 goes to 3, 2
    // and 1.
    const unsigned half = (w + 1) / 2;
    // Entries written lie below w - half and entries read start at half, so the two ranges never
    // overlap within a level.
    if (t < w - half) sh[t] += sh[t + half];
    w = half;
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = sh[0];
}

__global__ void roundsFromArgument(const int* in, int* out, int rounds) {
  __shared__ int sh[1024];
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  sh[threadIdx.x] = in[g];
  __syncthreads();
  rotate(sh, rounds);
  out[g] = sh[threadIdx.x];
}

__global__ void branchAroundBarriers(const int* in, int* out, int mode) {
  __shared__ int sh[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  sh[t] = in[g];
  __syncthreads();
  // The mode is the same for all items, so the whole block takes one side and its barriers match.
  if (mode > 0) {
    const int v = sh[n - 1 - t];
    __syncthreads();
    sh[t] = v * 2;
    __syncthreads();
  } else {
    sh[t] += 1;
  }
  out[g] = sh[t] + static_cast<int>(t);
}

__global__ void sumAroundBarrierLoop(const int* in, int* out, int rounds) {
  __shared__ int sh[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  sh[t] = in[g];
  int sum = 0;
  for (int r = 0; r < rounds; ++r) {
    // In the first round this waits for the initial load, in later ones for the stores that ended
    // the round before.
    __syncthreads();
    const int v = sh[(t + 1) % n];
    // With 1, 2, 3 in a block of three and two rounds, item 0 adds 2 and then 3, giving 5; zero
    // rounds give 0.
    sum += v;
    __syncthreads();
    sh[t] = v;
  }
  out[g] = sum;
}
