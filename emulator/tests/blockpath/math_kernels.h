// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that apply the kernel language's arithmetic (vek/detail/math.h)
// to pairs of operands (math_kernels.cc), with a uniform barrier so that
// they keep their block function.
#ifndef VEK_EMU_TESTS_BLOCKPATH_MATH_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_MATH_KERNELS_H

#include "vek/vek_runtime.h"

// What mathFloat writes for each pair, in this order.
enum MathFloatResult : int {
  kMinF,
  kMaxF,
  kFminf,
  kFmaxf,
  kSaturate,
  kRsqrtf,
  kFdivide,
  kFastExp,
  kFastLog,
  kFastSin,
  kFastCos,
  kFastPow,
  kAbsF,
  kMathFloatResults
};
enum MathDoubleResult : int { kMinD, kMaxD, kRsqrt, kAbsD, kMathDoubleResults };

// Item i < n: out[i * kMathFloatResults + r] for operands a[i] and b[i].
__global__ void mathFloat(const float* a, const float* b, float* out, int n);
__global__ void mathDouble(const double* a, const double* b, double* out, int n);

#endif  // VEK_EMU_TESTS_BLOCKPATH_MATH_KERNELS_H
