// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A code object with kernels and a global, for the loader tests.
#include "vek/vek_runtime.h"

__device__ int value = 5;

extern "C" __global__ void set_value(int v) {
  value = v;
}

extern "C" __global__ void hello_world(float* a, float* b) {
  int tx = threadIdx.x;
  b[tx] = a[tx];
}

namespace ns {
__global__ void twice(int* p) {
  p[threadIdx.x] *= 2;
}
}  // namespace ns
