// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that return a value: vekcc must say so at their own lines.
#include "vek/vek_runtime.h"

namespace ns {
__global__ int returns_int(int* p) {
  return p[0];
}
}  // namespace ns

template <typename T>
__global__ T returns_t(T* p) {
  return p[0];
}
template __global__ float returns_t<float>(float*);

extern "C" __global__ int c_returns_int(int* p) {
  return *p;
}
