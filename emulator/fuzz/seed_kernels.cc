// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels of every shape vekcc must find, compiled in its discovery mode to
// give the symbol-table fuzzer a real compiler's output to start from.
#include "vek/vek_runtime.h"

extern "C" __global__ void plainKernel(float* a, const float* b) {
  a[threadIdx.x] = b[threadIdx.x];
}

namespace outer {
namespace inner {
__global__ void nestedKernel(int* out, int v) {
  out[blockIdx.x] = v;
}
__global__ void nestedKernel(int* out, long v) {
  out[blockIdx.x] = static_cast<int>(v);
}
}  // namespace inner
}  // namespace outer

template <typename T, int N>
__global__ void templated(T* out) {
  __shared__ T tile[N];
  tile[threadIdx.x % N] = out[threadIdx.x];
  __syncthreads();
  out[threadIdx.x] = tile[(threadIdx.x + 1) % N];
}
template __global__ void templated<float, 64>(float*);
template __global__ void templated<unsigned long, 8>(unsigned long*);

__device__ int deviceCounter;
__managed__ float managedValue;

static void helper() {}
void notAKernel() {
  helper();
}
