// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek/vek_runtime.h"

extern "C" __global__ void add_one(int* p) {
  p[threadIdx.x] += 1;
}
