// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek/vek_runtime.h"

__global__ void saxpy(float a, const float* x, float* y, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}
