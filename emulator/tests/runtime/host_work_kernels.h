// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels of the tests of host work in streams, occupancy and peers
// (host_work_kernels.cc, compiled through vekcc).
#ifndef VEK_EMU_TESTS_RUNTIME_HOST_WORK_KERNELS_H
#define VEK_EMU_TESTS_RUNTIME_HOST_WORK_KERNELS_H

#include "vek/vek_runtime.h"

// One block: work-item 0 sleeps `us` microseconds, then the block fills
// p[0..n) with v. Work queued behind it that sees no v ran too early.
__global__ void delayedFill(int* p, int v, unsigned n, unsigned us);
// p[i] += 1 for the global index i < n.
__global__ void addOneBelow(int* p, unsigned n);
// At most 256 work-items per block: out[i] = i + 1 for the global index i < n.
__global__ void __launch_bounds__(256) boundedIndex(unsigned* out, unsigned n);
// 4 KiB of static shared memory and `dynamic` ints of dynamic shared
// memory; out[block] = the sum of the block's work-item indices plus
// `dynamic`, through both.
__global__ void sharedSum(unsigned* out, unsigned dynamic);
// Work-item 1 throws.
__global__ void failingKernel();

#endif  // VEK_EMU_TESTS_RUNTIME_HOST_WORK_KERNELS_H
