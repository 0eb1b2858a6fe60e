// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Shared memory vekcc refuses, one case per value of BAD, and one it accepts.
#include "vek/vek_runtime.h"

#if BAD == 1
// 40,000 + 25,600 = 65,600 bytes: 64 bytes over the device's 64 KiB.
__global__ void over_limit(char* p) {
  __shared__ char big_a[40000];
  __shared__ char big_b[25600];
  big_a[threadIdx.x] = p[0];
  big_b[threadIdx.x] = p[1];
  __syncthreads();
  p[threadIdx.x] = static_cast<char>(big_a[threadIdx.x + 1] + big_b[threadIdx.x + 1]);
}
#elif BAD == 2
// Namespace-scope shared memory counts for each kernel that uses it.
__shared__ float shared_table[16384];
__global__ void over_with_table(float* p) {
  __shared__ float extra[1];
  extra[0] = p[0];
  shared_table[threadIdx.x] = extra[0];
  __syncthreads();
  p[threadIdx.x] = shared_table[threadIdx.x + 1];
}
#elif BAD == 3
// Run by start-up code, where no work-item and no dynamic shared memory is.
extern __shared__ int dynamic_part[];
int start_value = dynamic_part[0];
__global__ void uses_dynamic(int* p) {
  p[threadIdx.x] = dynamic_part[threadIdx.x] + start_value;
}
#else
// Not refused: exactly 64 KiB.
__global__ void at_limit(char* p) {
  __shared__ char all[65536];
  all[threadIdx.x] = p[0];
  __syncthreads();
  p[threadIdx.x] = static_cast<char>(all[threadIdx.x + 1]);
}
#endif
