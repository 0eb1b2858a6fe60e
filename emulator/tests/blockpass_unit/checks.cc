// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The checks compiled into device code: -O2 -g with the block pass,
// checked with FileCheck (CHECK lines below).
#include <vek/vek_runtime.h>

// CHECK-DAG: @[[DIV:vek.trap.text[.0-9]*]] = {{.*}} c"integer division by zero at checks.cc:[[#@LINE+30]]\00"
// CHECK-DAG: @[[READ:vek.check.site[.0-9]*]] = {{.*}} c"read at checks.cc:[[#@LINE+8]]\00"
// CHECK-DAG: @[[LOOP:vek.check.site[.0-9]*]] = {{.*}} c"write at checks.cc:[[#@LINE+43]]\00"
// CHECK-DAG: @[[WRITE:vek.check.site[.0-9]*]] = {{.*}} c"write at checks.cc:[[#@LINE+6]]\00"

// Each pointer argument's region is asked for once, at the entry, not per
// access, which compares its offset with one limit.
__global__ void square(float* out, const float* in, size_t n) {
  const size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) out[i] = in[i] * in[i];
}
// CHECK-LABEL: define {{.*}}@_Z6squarePfPKfm(
// CHECK: call { i64, i64 } @__vek_check_region
// CHECK: call { i64, i64 } @__vek_check_region
// CHECK-NOT: @__vek_check_region
// CHECK: [[OFF:%.*]] = sub i64 %{{[0-9]+}}, %{{[0-9]+}}
// CHECK-NEXT: icmp uge i64 [[OFF]],
// CHECK: call void @__vek_check_access({{.*}}, i64 4, {{.*}}@[[READ]]
// CHECK-NOT: @__vek_check_region
// CHECK: call void @__vek_check_access({{.*}}, i64 4, {{.*}}@[[WRITE]]
// CHECK: {{^}}}

__device__ int table[8];

// Objects of a size the compiler knows are compared with that size (an
// int fits at 61 offsets of 64 bytes, 29 of 32), and a constant index
// within them is not checked at all; a division checks its divisor.
__global__ void locals(int* out, int k, int d) {
  int local[16];
  for (int j = 0; j < 16; ++j) local[j] = j * k;
  out[threadIdx.x] = local[k] + table[k] + table[3] + k / d;
}
// CHECK-LABEL: define {{.*}}@_Z6localsPiii(
// CHECK: call { i64, i64 } @__vek_check_region
// CHECK-NOT: @__vek_check_region
// CHECK: icmp uge i64 %{{.*}}, 61
// CHECK: icmp uge i64 %{{.*}}, 29
// CHECK-NOT: icmp uge i64 %{{.*}}, 29
// CHECK: icmp eq i32 %2, 0
// CHECK: call void @__vek_device_trap({{.*}}@[[DIV]]
// CHECK: {{^}}}

// A counted loop's stores are checked once, before it, for the whole range;
// when that fails, its copy checks (and reports) each store.
__global__ void fill(float* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<float>(i) * threadIdx.x;
}
// CHECK-LABEL: define {{.*}}@_Z4fillPfi(
// CHECK: call { i64, i1 } @llvm.umul.with.overflow.i64(
// CHECK: call void @__vek_check_access({{.*}}@[[LOOP]]
// CHECK: {{^}}}

const void* const kInfos[] = {__vek::KernelThunk<square>::info(), __vek::KernelThunk<locals>::info(),
                              __vek::KernelThunk<fill>::info()};
