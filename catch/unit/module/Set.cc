// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// A kernel that only takes part in the executable's device code: it is
// compiled for every target architecture and registered at start-up with the
// other kernels, so a registration that mishandles a source holding nothing
// but one kernel shows up when the executable starts. No test launches it.

#include <vek_test_common.hh>

// Writes value at the work-item's global index; the launch must not cover
// more work-items than the array holds.
__global__ void Set(int* Ad, int val) {
  int tx = threadIdx.x + blockIdx.x * blockDim.x;
  Ad[tx] = val;
}
