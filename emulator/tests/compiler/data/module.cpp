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

// Launch bounds reach the manifest: at most 64 work-items per block.
extern "C" __global__ void __launch_bounds__(64) bounded(int* p) {
  p[threadIdx.x] = 1;
}
