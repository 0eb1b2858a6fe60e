// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fibers asked for at compile time (-mllvm -vek-fibers, as vekcc passes
// VEKCC_FIBERS=1 on): no block function for any kernel, and
// the reason the registration carries says so.
#include <vek/vek_runtime.h>

__global__ void plain(int* out) {
  out[threadIdx.x] = 1;
}
// CHECK: remark: kernel plain(int*): fibers: VEKCC_FIBERS=1 when compiled
// IR: @vek.fiber.reason{{.*}} = {{.*}}c"VEKCC_FIBERS=1 when compiled\00"
// IR-NOT: .vek.block
// IR-NOT: __vek_block_of
// IR-NOT: __vek_fiber_reason

const void* const kInfos[] = {__vek::KernelThunk<plain>::info()};
