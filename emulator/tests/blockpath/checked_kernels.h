// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels with one bad access or one trap in one work-item
// (checked_kernels.cc), with a uniform barrier so that they keep their
// block function: the checks compiled into them must find it on both paths.
#ifndef VEK_EMU_TESTS_BLOCKPATH_CHECKED_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_CHECKED_KERNELS_H

#include "vek/vek_runtime.h"

// How badAccess's chosen item touches memory.
enum BadAccess : int {
  kWriteByte,               // p[offset] = 1
  kReadInt,                 // reads the int at p + offset
  kWriteInFunction,         // p[offset] = 1 in a device function that is not inlined
  kStaticShared,            // a 64-byte __shared__ array, at offset
  kDynamicShared,           // dynamic shared memory, at offset
  kWriteLoop,               // p[0] ... p[offset - 1] in a loop (checked once before it)
  kItemShared,              // every item t of block 1 writes the __shared__ array at t + offset
  kGridStride,              // badStride: a grid-stride loop writes p[0] ... p[offset - 1]
  kStaticSharedInFunction,  // the __shared__ array, at offset, through a pointer the checks cannot follow
  kReadLong,                // reads the 8-byte integer at p + offset
  kReadVector,              // copies the 16-byte vector of four floats at p + offset to marks
  kCopyBytes,               // memcpy(p, marks, offset): a device memcpy of offset bytes to p
  kSetBytes,                // memset(p, 0, offset): a device memset of offset bytes at p
  kReadSharedLong,          // reads the 8 bytes at offset of the 64-byte __shared__ array
};

// Work-item `item` of block 1 accesses memory as `how` says after the
// barrier; every item writes its mark into marks[blockIdx.x * blockDim.x +
// threadIdx.x]. Needs blockDim.x bytes of dynamic shared memory at least.
__global__ void badAccess(int how, char* p, long offset, int item, int* marks);

// Every item writes 1 to p[i] for i = its global index, then each
// blockDim.x * gridDim.x further, while i < n; no barrier, so the loop is
// the block function's own.
__global__ void badStride(char* p, long n, int* marks);

enum BadEnd : int { kFailAssert, kTrap, kDivide };

// Work-item `item` of block 1 fails as `how` says after the barrier
// (dividing by `divisor`); the others write their mark.
__global__ void badEnd(int how, int item, int divisor, int* marks);

// Recurse `depth` levels with 1 KiB of locals each (recurseDeep), 64 KiB
// each (recurseBigFrames), or 1 KiB each in a device function that a kernel
// with a block function calls (recurseFromBlock).
__global__ void recurseDeep(int depth, int* out);
__global__ void recurseBigFrames(int depth, int* out);
__global__ void recurseFromBlock(int depth, int* out);

// True when vekcc compiled these kernels with their checks.
bool deviceChecksCompiled();

#endif  // VEK_EMU_TESTS_BLOCKPATH_CHECKED_KERNELS_H
