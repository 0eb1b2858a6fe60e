// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fallback_kernels.h"

#include <stdexcept>

// A line that ends with "// reason: ..." is the one the fallback reason
// must name (fallback_test.cc finds it).

// Weak: the linker may pick another definition, so this body cannot be
// inlined.
__attribute__((weak)) __device__ void syncNotInlined() {
  __syncthreads();
}

namespace {

// Each level moves the block's values down one slot, so `depth` levels leave in s[t] what began in
// s[(t + depth) % n]: with n 16 and depth 3, item 14 returns what slot 1 held at first. The caller
// needs a barrier after filling `s`, because the first read is of a neighbour's slot.
__device__ int rotateDeep(int* s, int depth, unsigned t, unsigned n) {
  if (depth == 0) return s[t];
  const int v = s[(t + 1) % n];
  // Item t - 1 reads s[t], and must have done so before item t overwrites it below.
  __syncthreads();
  s[t] = v;
  // The next level may read the neighbour's slot, so the new value has to be there first.
  __syncthreads();
  return rotateDeep(s, depth - 1, t, n);
}

__device__ int twice(int v) {
  return 2 * v;
}
__device__ int negate(int v) {
  return -v;
}
// Indexed by `which` as it comes, so that must be 0 or 1.
__device__ int (*const kOps[2])(int) = {twice, negate};

}  // namespace

__global__ void divergentBarrier(const int* in, int* out, int limit) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  // With `limit` at n each item waits here; with 1, item 0 waits alone while the others run on to
  // the end.
  if (static_cast<int>(t) < limit) __syncthreads();  // reason: divergent
  out[g] = s[n - 1 - t];
}

__global__ void recursiveBarrier(const int* in, int* out, int depth) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  out[g] = rotateDeep(s, depth, t, n);
}

__global__ void indirectCall(const int* in, int* out, int which) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  out[g] = kOps[which](s[n - 1 - t]);  // reason: indirect
}

__global__ void barrierNotInlined(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  syncNotInlined();  // reason: not inlined
  out[g] = s[n - 1 - t];
}

__global__ void catchAroundBarrier(const int* in, int* out, int item) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  try {
    s[t] = in[g];
    __syncthreads();
    // Past the barrier the item's value is already in `s` for the item that mirrors it, and no
    // later barrier waits for the one that throws.
    if (static_cast<int>(t) == item) throw item;
    out[g] = s[n - 1 - t];
  } catch (int thrown) {
    out[g] = -thrown;
  }
}

__global__ void throwAfterBarrier(int block, int item, int* out) {
  __syncthreads();
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == item)
    throw std::runtime_error("item gives up");
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void dynamicAlloca(const int* in, int* out, int count) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  int* parts = static_cast<int*>(__builtin_alloca(sizeof(int) * unsigned(count)));  // reason: alloca
  // The parts all hold in[g], so their sum is in[g] * count: 7 with a count of 3 gives 21.
  for (int i = 0; i < count; ++i) parts[i] = in[g];
  s[t] = 0;
  for (int i = 0; i < count; ++i) s[t] += parts[i];
  __syncthreads();
  out[g] = s[n - 1 - t];
}
