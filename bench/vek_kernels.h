// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device kernels of vek-bench (vek kernel language). Their OpenCL C twins are
// in pocl_side.cc; keep the two in step.
#ifndef VEK_BENCH_VEK_KERNELS_H
#define VEK_BENCH_VEK_KERNELS_H

#include <stddef.h>

#include "vek/vek_runtime.h"

__global__ void benchEmpty();
// Grid-stride loop: every work-item squares elements i, i + stride, ...
__global__ void benchVectorSquare(float* out, float* in, size_t n);
// Each block reverses its own `count` elements through dynamic shared memory.
__global__ void benchReverseBlocks(int* src, int* dst, int count);
// Each block sums its blockDim.x elements (a power of two) as a tree in
// dynamic shared memory, a barrier after every level; item 0 writes the sum.
__global__ void benchReduceBlocks(unsigned* src, unsigned* sums);

// How the emulator runs a kernel above, as vekcc's block pass decided when it
// compiled this file: `*fiberReason` is why its work-items run on fibers, or
// null for a block function. False when the runtime is not the emulator.
enum class BenchKernel { kEmpty, kVectorSquare, kReverse, kReduce };
bool benchKernelPath(BenchKernel k, const char** fiberReason);

#endif  // VEK_BENCH_VEK_KERNELS_H
