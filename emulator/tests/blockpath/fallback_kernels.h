// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that must stay on fibers, each for one reason (fallback_kernels.cc).
// Each reverses its block through shared memory (out[g] = in[block's n-1-t])
// unless said otherwise.
#ifndef VEK_EMU_TESTS_BLOCKPATH_FALLBACK_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_FALLBACK_KERNELS_H

#include "vek/vek_runtime.h"

// The barrier is reached only by items below `limit`.
__global__ void divergentBarrier(const int* in, int* out, int limit);
// The barriers are in a recursive helper, `depth` levels deep:
// out[g] = in[block's (t+depth)%n].
__global__ void recursiveBarrier(const int* in, int* out, int depth);
// Calls one of two helpers through a pointer (`which`): out[g] = op(in[block's n-1-t]).
__global__ void indirectCall(const int* in, int* out, int which);
// The barrier is in a weak helper, which cannot be inlined.
__global__ void barrierNotInlined(const int* in, int* out);
// Catches what item `item` throws after the barrier: out[g] = -item for it.
__global__ void catchAroundBarrier(const int* in, int* out, int item);
// Item `item` of block `block` throws std::runtime_error("item gives up")
// after the barrier.
__global__ void throwAfterBarrier(int block, int item, int* out);
// A private array sized by an argument (a dynamic alloca): out[g] =
// in[block's n-1-t] * count.
__global__ void dynamicAlloca(const int* in, int* out, int count);

#endif  // VEK_EMU_TESTS_BLOCKPATH_FALLBACK_KERNELS_H
