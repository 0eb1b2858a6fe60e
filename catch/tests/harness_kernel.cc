// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device code of the code object that the test context's module-table tests
// load and unload.
#include <vek/vek_runtime.h>

extern "C" __global__ void harness_kernel(int* out) {
  *out = 1;
}
