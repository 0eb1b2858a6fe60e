// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Launch bounds vekcc refuses, one per value of BAD.
#include "vek/vek_runtime.h"

#if BAD == 1
__global__ void __launch_bounds__(0) zero_bound(int* p) {
  p[0] = 0;
}
#elif BAD == 2
__launch_bounds__(2048) __global__ void huge_bound(int* p) {
  p[0] = 0;
}
#else
__device__ __launch_bounds__(64) int not_a_kernel(int v) {
  return v;
}
__global__ void calls_it(int* p) {
  p[0] = not_a_kernel(1);
}
#endif
