// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek/vek_runtime.h"
extern "C" __global__ void hello_world(float* a, float* b) {
  int tx = threadIdx.x;
  b[tx] = a[tx];
}
