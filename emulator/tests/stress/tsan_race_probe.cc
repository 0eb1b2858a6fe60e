// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Built only under ThreadSanitizer: blocks of one launch add to one counter
// without atomics, a real race between worker threads (32K work-items, since
// a smaller launch starts on its stream's thread alone, where its blocks do
// not race). The test passes when ThreadSanitizer reports it, which shows
// the fiber annotations keep races inside kernels visible.
#include <cstdio>

#include "vek/vek_runtime.h"

__global__ void racyCount(int* counter) {
  if (threadIdx.x == 0) *counter += 1;
  __syncthreads();  // run the block's work-items as fibers
}

int main() {
  int* counter = nullptr;
  if (vekMalloc(&counter, sizeof(int)) != vekSuccess || vekMemset(counter, 0, sizeof(int)) != vekSuccess)
    return 2;
  for (int round = 0; round < 5; ++round)
    if (vekLaunchKernelGGL(racyCount, dim3(1024), dim3(32), 0, nullptr, counter) != vekSuccess) return 2;
  if (vekDeviceSynchronize() != vekSuccess) return 2;
  int value = 0;
  if (vekMemcpy(&value, counter, sizeof value, vekMemcpyDeviceToHost) != vekSuccess) return 2;
  std::printf("counter %d\n", value);
  return 0;
}
