// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device code of the code objects the module tests load.
#include "vek/vek_runtime.h"

__device__ int counter = 10;
__device__ double table[4] = {1.5, 2.5, 3.5, 4.5};

extern "C" __global__ void bump() {
  counter += 1;
}

extern "C" __global__ void copy(float* a, float* b) {
  b[threadIdx.x] = a[threadIdx.x];
}

extern "C" __global__ void mixed(char c, double d, short s, long long* out) {
  out[0] = c;
  out[1] = static_cast<long long>(d * 4);
  out[2] = s;
}

extern "C" __global__ void barrierReverse(int* data, int n) {
  __shared__ int s[1024];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = data[t];
  __syncthreads();
  data[t] = s[n - 1 - t];
}

extern "C" __global__ void slowBump(int clockRate, int ms) {
  for (int i = 0; i < ms; ++i) {
    const uint64_t start = wall_clock64();
    while (wall_clock64() - start < static_cast<uint64_t>(clockRate)) __vek_sleep(10);
  }
  counter += 1;
}
