// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels in every form vekcc registers, defined in kernel_forms.cc.
#ifndef VEK_EMU_TESTS_COMPILER_KERNEL_FORMS_H
#define VEK_EMU_TESTS_COMPILER_KERNEL_FORMS_H

#include "vek/vek_runtime.h"

namespace forms {
__global__ void scale(float* p, float factor);
}  // namespace forms

// Overloads: one name, two kernels.
__global__ void fill(int* p, int value);
__global__ void fill(float* p, float value);

template <typename T>
__global__ void iota(T* p);

extern "C" __global__ void c_copy(const int* a, int* b);

// Device variable: bump_counter adds to it, read_counter reports it.
__global__ void bump_counter(int by);
__global__ void read_counter(int* out);

// 64 ints of static shared memory, reversed through a barrier.
__global__ void reverse_tile(int* p);

struct Mixed {
  char c;
  double d;
};
// Argument layout with padding: Mixed at 0 (16 bytes), char at 16, pointer at 24.
__global__ void mixed_args(Mixed m, char tag, double* out);

// Defined in the header: every object that includes it emits and registers it.
inline __global__ void header_inline(int* p) {
  p[threadIdx.x] = 100 + static_cast<int>(threadIdx.x);
}

const char* kernel_forms_file();
int kernel_forms_line();  // the line of its `return __LINE__;`

#endif  // VEK_EMU_TESTS_COMPILER_KERNEL_FORMS_H
