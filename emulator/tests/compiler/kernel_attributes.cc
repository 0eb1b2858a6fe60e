// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "kernel_attributes.h"

// Small kernels that store predictable values while they carry launch bounds or use shared memory
// declared in different places. attr_helper_shared and attr_helper_again reach both attr_tile and
// the staging array through attr_stage, while attr_own_shared uses just the array in its own body.
// attr_helper_shared clears attr_tile[0] before it calls attr_stage, so what it stores is the
// work-item index alone.
__shared__ int attr_tile[kTileSharedBytes / sizeof(int)];

__device__ int attr_stage(int v) {
  __shared__ char staging[kHelperSharedBytes];
  // The value is narrowed to char, so an index comes back unchanged up to 127. The test launches
  // 32 work-items.
  staging[threadIdx.x] = static_cast<char>(v);
  return staging[threadIdx.x] + attr_tile[0];
}

__global__ void __launch_bounds__(kBoundedItems) attr_bounded(int* p) {
  p[threadIdx.x] = static_cast<int>(threadIdx.x);
}

__global__ void __launch_bounds__(2 * 48, 4) attr_bounded_expr(int* p) {
  p[threadIdx.x] = static_cast<int>(threadIdx.x);
}

__launch_bounds__(64) __global__ void attr_bound_first(int* p) {
  p[threadIdx.x] = static_cast<int>(threadIdx.x);
}

__global__ __launch_bounds__(160, 2) void attr_bound_before_type(int* p) {
  p[threadIdx.x] = static_cast<int>(threadIdx.x);
}

void __global__ __launch_bounds__(224) attr_bound_after_type(int* p) {
  p[threadIdx.x] = static_cast<int>(threadIdx.x);
}

#if defined(__VEK_BLOCK_PASS__)
template <int N>
__global__ void __launch_bounds__(N) attr_bound_template(int* p) {
  p[threadIdx.x] = N;
}
template __global__ void attr_bound_template<320>(int*);
#endif

__global__ void attr_helper_shared(int* p) {
  attr_tile[0] = 0;
  p[threadIdx.x] = attr_stage(static_cast<int>(threadIdx.x));
}

// Of this file only, and used by one kernel.
static __shared__ int attr_again[kAgainSharedBytes / sizeof(int)];

__global__ void attr_helper_again(int* p) {
  attr_again[threadIdx.x % 8] = 2;
  p[threadIdx.x] = attr_stage(static_cast<int>(threadIdx.x)) + attr_again[0];
}

__global__ void attr_own_shared(int* p) {
  __shared__ int own[kOwnSharedBytes / sizeof(int)];
  own[threadIdx.x % 16] = 1;
  p[0] = own[0];
}
