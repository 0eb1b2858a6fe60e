// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_kernels.h"

// Kernels the benchmark launches, plus a query for how each one is executed. They range from no
// work at all, through independent elements, to blocks whose items exchange data in shared memory
// and must meet at barriers.
__global__ void benchEmpty() {}

__global__ void benchVectorSquare(float* out, float* in, size_t n) {
  const size_t offset = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  // With 2 blocks of 4 items the stride is 8, and item 2 of block 1 takes elements 6, 14, 22 and
  // so on, so no two items share an element.
  const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = offset; i < n; i += stride) out[i] = in[i] * in[i];
}

__global__ void benchReverseBlocks(int* src, int* dst, int count) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = threadIdx.x;
  const size_t base = static_cast<size_t>(blockIdx.x) * count;
  s[t] = src[base + t];
  __syncthreads();
  // Reads a slot that another item filled, hence the barrier before it. blockDim.x has to equal
  // count, or some slots would stay unfilled.
  dst[base + t] = s[count - 1 - t];
}

__global__ void benchReduceBlocks(unsigned* src, unsigned* sums) {
  VEK_DYNAMIC_SHARED(unsigned, sh);
  const unsigned tid = threadIdx.x;
  sh[tid] = src[static_cast<size_t>(blockIdx.x) * blockDim.x + tid];
  __syncthreads();
  // Eight items fold with s = 4, 2, 1. Items below s write their own slot and read only slots from
  // s upward, so a level has no conflicts. Six items would give s = 3, 1 and lose slot 2.
  for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
    if (tid < s) sh[tid] += sh[tid + s];
    __syncthreads();
  }
  if (tid == 0) sums[blockIdx.x] = sh[0];
}

// The registration's own record (the thunk vekcc instantiates for each kernel).
bool benchKernelPath(BenchKernel k, const char** fiberReason) {
#if VEK_BENCH_EMULATOR
  switch (k) {
    case BenchKernel::kEmpty:
      *fiberReason = __vek::KernelThunk<benchEmpty>::fiberReason();
      return true;
    case BenchKernel::kVectorSquare:
      *fiberReason = __vek::KernelThunk<benchVectorSquare>::fiberReason();
      return true;
    case BenchKernel::kReverse:
      *fiberReason = __vek::KernelThunk<benchReverseBlocks>::fiberReason();
      return true;
    case BenchKernel::kReduce:
      *fiberReason = __vek::KernelThunk<benchReduceBlocks>::fiberReason();
      return true;
  }
#endif
  (void)k;
  *fiberReason = nullptr;
  return false;
}
