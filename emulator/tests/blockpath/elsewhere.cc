// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device functions in a file of their own: compiling the kernels that call
// them, the pass cannot see into them.
#include "fault_kernels.h"
#include "table_kernels.h"

unsigned indexElsewhere() {
  return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}

// A barrier the block function of the caller cannot keep.
__device__ void syncElsewhere() {
  __syncthreads();
}
