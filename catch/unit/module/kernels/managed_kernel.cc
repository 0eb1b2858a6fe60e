// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Source of "managed_kernel.code". x starts at 10 in every fresh instance of
// the module, so one launch of GPU_func leaves 11; an instance that was
// reused from an earlier load already reads 11 and ends at 12 or more.
#include "vek/vek_runtime.h"

__managed__ int x = 10;

extern "C" __global__ void GPU_func() {
  x += 1;
}
