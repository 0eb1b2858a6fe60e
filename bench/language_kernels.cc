// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "language_kernels.h"

// Repeats one chosen primitive in a loop on every work-item, so that launch time divided by items
// and repetitions gives its cost. Each result feeds the accumulator `acc`, which is stored at the
// end to keep the loop's work observable.
__global__ void languageUniform(int op, int reps, unsigned* global, unsigned* own) {
  __shared__ unsigned counter;
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  // Item 0 alone clears the block's counter, and the barrier after it keeps the other items from
  // using the counter before that.
  if (threadIdx.x == 0) counter = 0;
  __syncthreads();
  unsigned acc = g;
  for (int r = 0; r < reps; ++r) {
    switch (op) {
      case kOpNothing:
        acc = acc * 3 + 1;
        break;
      case kOpAtomicGlobal:
        acc += atomicAdd(global, 1u);
        break;
      case kOpAtomicOwn:
        acc += atomicAdd(&own[g], 1u);
        break;
      case kOpAtomicShared:
        acc += atomicAdd(&counter, 1u);
        break;
      case kOpAtomicMax:
        acc += atomicMax(&counter, acc);
        break;
      case kOpFence:
        __threadfence();
        acc += 1;
        break;
      case kOpFenceBlock:
        __threadfence_block();
        acc += 1;
        break;
      case kOpSyncthreads:
        __syncthreads();
        acc += 1;
        break;
      case kOpSyncCount:
        acc += unsigned(__syncthreads_count(int(acc & 1)));
        break;
    }
  }
  // g is unique across the grid, so this plain update does not race with other items.
  own[g] += acc;
}

__global__ void languageWarp(int op, int reps, unsigned* out) {
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  unsigned acc = g;
  for (int r = 0; r < reps; ++r) {
    if (op == 0) {
      __syncwarp();
      acc += 1;
    } else if (op == 1) {
      acc += __ballot_sync(0xffffffffu, int(acc & 1));
    } else {
      acc += __shfl_down_sync(0xffffffffu, acc, 1);
    }
  }
  out[g] = acc;
}
