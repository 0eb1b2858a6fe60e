// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Does not compile: vekcc must show the compiler's error and write nothing.
#include "vek/vek_runtime.h"

__global__ void broken_kernel(int* p) {
  p[0] = undeclared_name;
}
