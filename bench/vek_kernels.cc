// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_kernels.h"

__global__ void benchEmpty() {}

__global__ void benchVectorSquare(float* out, float* in, size_t n) {
  const size_t offset = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = offset; i < n; i += stride) out[i] = in[i] * in[i];
}

__global__ void benchReverseBlocks(int* src, int* dst, int count) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = threadIdx.x;
  const size_t base = static_cast<size_t>(blockIdx.x) * count;
  s[t] = src[base + t];
  __syncthreads();
  dst[base + t] = s[count - 1 - t];
}

__global__ void benchReduceBlocks(int* src, int* sums) {
  VEK_DYNAMIC_SHARED(int, sh);
  const unsigned tid = threadIdx.x;
  sh[tid] = src[static_cast<size_t>(blockIdx.x) * blockDim.x + tid];
  __syncthreads();
  for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
    if (tid < s) sh[tid] += sh[tid + s];
    __syncthreads();
  }
  if (tid == 0) sums[blockIdx.x] = sh[0];
}

// The registration's own answer (the thunk vekcc instantiates for each kernel).
const char* benchFiberReason(BenchKernel k) {
  switch (k) {
    case BenchKernel::kEmpty:
      return __vek::KernelThunk<benchEmpty>::fiberReason();
    case BenchKernel::kVectorSquare:
      return __vek::KernelThunk<benchVectorSquare>::fiberReason();
    case BenchKernel::kReverse:
      return __vek::KernelThunk<benchReverseBlocks>::fiberReason();
    case BenchKernel::kReduce:
      return __vek::KernelThunk<benchReduceBlocks>::fiberReason();
  }
  return "unknown kernel";
}
