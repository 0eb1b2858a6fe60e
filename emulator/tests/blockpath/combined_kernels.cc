// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "combined_kernels.h"

// One initialiser for both tables keeps device and host values equal.
#define VEK_TABLE \
  { 3, -3, 1, 2, 0, 1, 6, 3, -1, 2, -2, 3, 1, 5, 7, -1 }
__constant__ int kTable[16] = VEK_TABLE;
const int kTableHost[16] = VEK_TABLE;

__global__ void flagGuardedStride(int* out, int n, int on) {
  __shared__ int flag;
  const int t = int(threadIdx.x);
  if (t == 0) flag = on > 3;
  __syncthreads();
  // All items read what item 0 stored before the barrier, so a block reaches the inner barrier
  // whole or not at all.
  if (flag) {
    for (int i = t; i < n; i += int(blockDim.x)) out[int(blockIdx.x) * n + i] = i * 2 + int(blockIdx.x);
    __syncthreads();
  }
}

__global__ void voteThenSwitch(int* out, int rounds) {
  const unsigned t = threadIdx.x;
  int count = 0;
  for (int r = 0; r < rounds; ++r) {
    // Also a barrier, so it stays outside the switch, where every item reaches it each round.
    const int any = __syncthreads_or(t == unsigned(r));
    switch (t & 3) {
      case 0:
      case 1:
        break;
      default:
        count += any;
    }
  }
  out[blockIdx.x * blockDim.x + t] = count;
}

__global__ void recordAcrossBarriers(Record rec, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x;
  const int before = rec.w[0];
  __syncthreads();
  rec.w[(t + 1) & 3] += int(t);
  // Only items with t & 3 equal to 3 have changed w[0]: item 3 stores before + 3, item 4 plain
  // before.
  s[t] = rec.w[0];
  __syncthreads();
  out[blockIdx.x * n + t] = s[n - 1 - t] * 1000 + before;
}

__global__ void sumFromBefore(const int* in, int* out, int n) {
  const int t = int(threadIdx.x);
  int acc = in[blockIdx.x * blockDim.x + threadIdx.x];
  __syncthreads();
  // With blockDim.x 4 and n 10, item 1 adds 1, 5 and 9 to the value loaded before the barrier.
  for (int i = t; i < n; i += int(blockDim.x)) acc += i;
  out[blockIdx.x * blockDim.x + threadIdx.x] = acc;
}

__global__ void constantAroundBarriers(unsigned long long* low, unsigned* sum, int* out) {
  VEK_DYNAMIC_SHARED(int, staged);
  const unsigned t = threadIdx.x;
  atomicMin(low + 3, (unsigned long long)(t * 2u + unsigned(kTable[2]) + blockIdx.x * 2u) + 5ull);
  staged[t] = kTable[(t + 6u) & 15u] + int(t);
  __syncthreads();
  const int w = staged[(t + 1) % blockDim.x];
  __syncthreads();
  // The mask keeps negative entries from wrapping: item 11 reads -3, which becomes 1021.
  atomicAdd(sum, unsigned(kTable[(t + 6u) & 15u] & 1023) + unsigned(kTable[2]));
  atomicMin(low + 3, 100ull + blockIdx.x);
  out[blockIdx.x * blockDim.x + t] = w;
}
