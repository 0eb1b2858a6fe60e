// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A barrier in a file of its own: compiling fault_kernels.cc, the pass cannot
// see that syncElsewhere() has one.
#include "fault_kernels.h"

__device__ void syncElsewhere() {
  __syncthreads();
}
