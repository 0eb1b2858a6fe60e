// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels with uniform barriers in which one work-item fails
// (fault_kernels.cc): they keep their block function, and the failure must
// name that item.
#ifndef VEK_EMU_TESTS_BLOCKPATH_FAULT_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_FAULT_KERNELS_H

#include "vek/vek_runtime.h"

// Work-item `item` of block `block` (x) stores through `bad` before the
// first barrier (when = 0), between the two (1) or after the second (2);
// the others reverse the block's linear indices into out.
__global__ void faultAcrossBarriers(int block, dim3 item, int when, int* bad, int* out);
// After a barrier, straight code (the pointer is selected, not branched
// to): the chosen item of the chosen block stores through `bad`, the others
// reverse the block's values into out.
__global__ void faultInStraightRegion(int block, dim3 item, int* bad, int* out);
// Work-item `item` of block `block` throws an int after the barrier (no
// handler, so no landing pad in the kernel); the others write 1.
__global__ void throwIntAfterBarrier(int block, int item, int* out);

// A grid-stride loop over n elements (out[i] = i) that stores through `bad`
// at element `at`.
__global__ void faultGridStride(size_t n, size_t at, int* bad, int* out);

// Defined in elsewhere.cc, with a barrier.
__device__ void syncElsewhere();
// Reverses its block through shared memory, the barrier in syncElsewhere().
__global__ void barrierElsewhere(const int* in, int* out);

#endif  // VEK_EMU_TESTS_BLOCKPATH_FAULT_KERNELS_H
