// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "kernel_forms.h"

namespace forms {
__global__ void scale(float* p, float factor) {
  p[threadIdx.x] *= factor;
}
}  // namespace forms

__global__ void fill(int* p, int value) {
  p[blockIdx.x * blockDim.x + threadIdx.x] = value;
}
__global__ void fill(float* p, float value) {
  p[blockIdx.x * blockDim.x + threadIdx.x] = value + 0.5f;
}

template <typename T>
__global__ void iota(T* p) {
  p[threadIdx.x] = static_cast<T>(threadIdx.x);
}
template __global__ void iota<int>(int*);
template __global__ void iota<double>(double*);

extern "C" __global__ void c_copy(const int* a, int* b) {
  b[threadIdx.x] = a[threadIdx.x];
}

__device__ int counter;

__global__ void bump_counter(int by) {
  if (threadIdx.x == 0 && blockIdx.x == 0) counter += by;
}

__global__ void read_counter(int* out) {
  *out = counter;
}

__global__ void reverse_tile(int* p) {
  __shared__ int tile[64];
  const unsigned t = threadIdx.x;
  tile[t] = p[t];
  __syncthreads();
  p[t] = tile[blockDim.x - 1 - t];
}

__global__ void mixed_args(Mixed m, char tag, double* out) {
  out[0] = m.c;
  out[1] = m.d;
  out[2] = tag;
}

// Where this file thinks it is: vekcc must compile it with its own name and lines.
const char* kernel_forms_file() {
  return __FILE__;
}
int kernel_forms_line() {
  return __LINE__;
}
