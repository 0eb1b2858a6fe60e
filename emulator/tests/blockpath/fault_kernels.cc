// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fault_kernels.h"

// Kernels in which one chosen work-item fails, by a store through a caller's pointer or by a
// thrown int, while the others do ordinary work. The two that take a dim3 item fill shared memory
// with linear indices, wait at a barrier and read the mirrored entry. Their shared array has one
// entry per item, so a block holds at most 1024. The barrier kernel at the end has no failing item
// of its own; its wait happens inside a called function.
__global__ void faultAcrossBarriers(int block, dim3 item, int when, int* bad, int* out) {
  __shared__ int s[1024];
  const unsigned n = blockDim.x * blockDim.y * blockDim.z;
  const unsigned l = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const bool chosen = static_cast<int>(blockIdx.x) == block && threadIdx.x == item.x &&
                      threadIdx.y == item.y && threadIdx.z == item.z;
  s[l] = static_cast<int>(l);
  if (when == 0 && chosen) *bad = 1;
  __syncthreads();
  if (when == 1 && chosen) *bad = 1;
  out[blockIdx.x * n + l] = s[n - 1 - l];
  __syncthreads();
  if (when == 2 && chosen) *bad = 1;
}

__global__ void faultInStraightRegion(int block, dim3 item, int* bad, int* out) {
  __shared__ int s[1024];
  const unsigned n = blockDim.x * blockDim.y * blockDim.z;
  const unsigned l = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  s[l] = static_cast<int>(l);
  __syncthreads();
  // Bitwise, so that no branch decides it.
  const unsigned chosen = unsigned(static_cast<int>(blockIdx.x) == block) & unsigned(threadIdx.x == item.x) &
                          unsigned(threadIdx.y == item.y) & unsigned(threadIdx.z == item.z);
  // The chosen item's value goes to bad, so its own element of out is not written.
  int* p = chosen ? bad : &out[blockIdx.x * n + l];
  *p = s[n - 1 - l];
}

__global__ void faultGridStride(size_t n, size_t at, int* bad, int* out) {
  // With 4 blocks of 8, item 5 of block 2 visits 21, 53, 85 and so on.
  for (size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x; i < n;
       i += static_cast<size_t>(blockDim.x) * gridDim.x) {
    if (i == at) *bad = 1;
    out[i] = static_cast<int>(i);
  }
}

__global__ void throwIntAfterBarrier(int block, int item, int* out) {
  __syncthreads();
  if (static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == item) throw 7;
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void barrierElsewhere(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  syncElsewhere();
  out[g] = s[n - 1 - t];
}
