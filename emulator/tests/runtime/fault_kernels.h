// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that fault (fault_kernels.cc, compiled through vekcc).
#ifndef VEK_EMU_TESTS_RUNTIME_FAULT_KERNELS_H
#define VEK_EMU_TESTS_RUNTIME_FAULT_KERNELS_H

#include "vek/vek_runtime.h"

// Work-item `item` of block `block` (x) does it; the others write their mark.
__global__ void writeBadAddress(int block, int item, int* marks);
// As writeBadAddress, after a barrier the others wait at again.
__global__ void faultBetweenBarriers(int block, int item, int* marks);
__global__ void divideByZero(int block, int item, int divisor, int* marks);
__global__ void trapKernel(int block, int item, int* marks);
__global__ void failAssert(int block, int item, int* marks);
__global__ void abortKernel(int block, int item, int* marks);
// Work-item 0 writes p[0].
__global__ void writeAt(int* p);
// Every work-item uses about `kb` KiB of stack.
__global__ void bigLocals(int kb, int* out);
// Recurses until the stack runs out.
__global__ void recurseForever(int* out);
// Each work-item writes `ints` ints of dynamic shared memory, reads them back into out.
__global__ void useShared(int ints, int* out);
// Throws in every work-item.
__global__ void alwaysThrows();
__global__ void emptyFaultKernel();

// True when vekcc compiled these kernels with their checks: faults are then
// found by the checks (exact reports), else by signals.
bool deviceChecksCompiled();

#endif  // VEK_EMU_TESTS_RUNTIME_FAULT_KERNELS_H
