// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels with internal linkage: vekcc cannot register them and says so.
#include "vek/vek_runtime.h"

static __global__ void hidden_static(int* p) {
  p[0] = 1;
}
namespace {
__global__ void hidden_anon(int* p) {
  p[0] = 2;
}
}  // namespace
__global__ void visible(int* p) {
  p[0] = 3;
}
void use_them(int* p) {
  hidden_static(p);
  hidden_anon(p);
}
