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

// The textbook tiled multiply: each block computes a 16 x 16 tile of c = a b
// (n x n, row-major), staging tiles of a and b in shared memory, a barrier
// after loading and after the inner product. Block (16, 16), grid of tiles.
__global__ void benchMatmul(const float* a, const float* b, float* c, int n);
// 256 bins counted with atomics in shared memory, then added to `bins`
// (zeroed by the host) with one global atomic per bin and block.
__global__ void benchHistogram(const unsigned char* data, size_t n, unsigned* bins);
// Inclusive scan in three launches: each block of 256 scans its 1024
// elements in shared memory and writes its total; one block scans the totals
// (exclusive); every block adds the totals before it.
__global__ void benchScanBlocks(const unsigned* in, unsigned* out, unsigned* totals, size_t n);
__global__ void benchScanTotals(unsigned* totals, unsigned blocks);
__global__ void benchScanAdd(unsigned* out, const unsigned* totals, size_t n);

// How the emulator runs a kernel above, as vekcc's block pass decided when it
// compiled this file: `*fiberReason` is why its work-items run on fibers, or
// null for a block function. False when the runtime is not the emulator.
enum class BenchKernel {
  kEmpty,
  kVectorSquare,
  kReverse,
  kReduce,
  kMatmul,
  kHistogram,
  kScanBlocks,
  kScanTotals,
  kScanAdd
};
bool benchKernelPath(BenchKernel k, const char** fiberReason);

#endif  // VEK_BENCH_VEK_KERNELS_H
