// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "host_api_kernels.h"

// Device code and variables that let host tests observe coefficients, offsets, launch order and
// pitched memory through plain integer results.
__constant__ int cCoeffs[4] = {1, 1, 1, 1};
__device__ int dOffset = 0;
__managed__ int mCount = 0;

__global__ void applyCoeffs(const int* in, int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = in[i] * cCoeffs[i % 4] + dOffset;
  __atomic_fetch_add(&mCount, 1, __ATOMIC_RELAXED);
}

__global__ void gate(const int* open, int* opened, int clockRate) {
  // The rate is in ticks per millisecond, so 10000 of them make 10 s; widening first avoids int
  // overflow.
  const uint64_t limit = static_cast<uint64_t>(clockRate) * 10000;
  const uint64_t start = wall_clock64();
  while (!__atomic_load_n(open, __ATOMIC_ACQUIRE) && wall_clock64() - start < limit) __vek_sleep(50);
  *opened = __atomic_load_n(open, __ATOMIC_ACQUIRE) ? 1 : 0;
}

__global__ void addOne(int* p, int n) {
  // Steps by the total item count: with 4 items and n = 10, item 1 handles 1, 5 and 9.
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
       i += static_cast<int>(gridDim.x * blockDim.x))
    p[i] += 1;
}

__global__ void bumpRows(unsigned char* base, size_t pitch, int width, int height) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y);
  if (x < width && y < height) base[y * pitch + x] += 1;
}
