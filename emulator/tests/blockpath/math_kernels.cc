// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "math_kernels.h"

// Each kernel gives an item one operand pair and writes that pair's results as one contiguous row
// of out, with the header's enum as the column. The barrier stands before the range return, so
// items past n in a partly filled last block still reach it with the rest of their block.
__global__ void mathFloat(const float* a, const float* b, float* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  __syncthreads();
  if (i >= n) return;
  const float x = a[i], y = b[i];
  float* o = out + i * kMathFloatResults;
  o[kMinF] = min(x, y);
  o[kMaxF] = max(x, y);
  o[kFminf] = fminf(x, y);
  o[kFmaxf] = fmaxf(x, y);
  o[kSaturate] = __saturatef(x);
  o[kRsqrtf] = rsqrtf(x);
  o[kFdivide] = __fdividef(x, y);
  o[kFastExp] = __expf(x);
  o[kFastLog] = __logf(x);
  o[kFastSin] = __sinf(x);
  o[kFastCos] = __cosf(x);
  o[kFastPow] = __powf(x, y);
  o[kAbsF] = abs(x);
}

__global__ void mathDouble(const double* a, const double* b, double* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  __syncthreads();
  if (i >= n) return;
  const double x = a[i], y = b[i];
  double* o = out + i * kMathDoubleResults;
  o[kMinD] = min(x, y);
  o[kMaxD] = max(x, y);
  o[kRsqrt] = rsqrt(x);
  o[kAbsD] = abs(x);
}
