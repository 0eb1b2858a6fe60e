// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "host_work_kernels.h"

#include <stdexcept>

// Small kernels that leave countable results for the tests of host work: some sleep, add or number
// elements by global index, one sums shared memory, and one throws.
__global__ void delayedFill(int* p, int v, unsigned n, unsigned us) {
  if (threadIdx.x == 0) __vek_sleep(us);
  __syncthreads();
  for (unsigned i = threadIdx.x; i < n; i += blockDim.x) p[i] = v;
}

__global__ void addOneBelow(int* p, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) p[i] += 1;
}

__global__ void __launch_bounds__(256) boundedIndex(unsigned* out, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = i + 1;
}

__global__ void sharedSum(unsigned* out, unsigned dynamic) {
  __shared__ unsigned fixed[1024];
  VEK_DYNAMIC_SHARED(unsigned, extra);
  const unsigned t = threadIdx.x;
  fixed[t] = t;
  for (unsigned i = t; i < dynamic; i += blockDim.x) extra[i] = 1;
  // The barrier lets work-item 0 read what the others stored. With 4 work-items and dynamic 3, it
  // sums 0+1+2+3 and three ones, giving 9.
  __syncthreads();
  if (t == 0) {
    unsigned sum = 0;
    for (unsigned i = 0; i < blockDim.x; ++i) sum += fixed[i];
    for (unsigned i = 0; i < dynamic; ++i) sum += extra[i];
    out[blockIdx.x] = sum;
  }
}

__global__ void failingKernel() {
  if (threadIdx.x == 1) throw std::runtime_error("work-item 1 gives up");
}
