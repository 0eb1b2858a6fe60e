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
