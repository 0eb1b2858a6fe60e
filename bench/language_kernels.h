// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that repeat one kernel-language primitive `reps` times per item
// (language_kernels.cc), for language_bench.cc.
#ifndef VEK_BENCH_LANGUAGE_KERNELS_H
#define VEK_BENCH_LANGUAGE_KERNELS_H

#include "vek/vek_runtime.h"

enum LanguageOp : int {
  kOpNothing,       // the loop alone
  kOpAtomicGlobal,  // atomicAdd on one address for the whole grid
  kOpAtomicOwn,     // atomicAdd on an address of the item's own
  kOpAtomicShared,  // atomicAdd on one __shared__ counter
  kOpAtomicMax,     // atomicMax (a compare-and-swap loop) on one __shared__ counter
  kOpFence,         // __threadfence()
  kOpFenceBlock,    // __threadfence_block()
  kOpSyncthreads,   // __syncthreads()
  kOpSyncCount,     // __syncthreads_count()
  kOpCount
};

// Uniform kernels: each has a block function unless fibers are asked for.
__global__ void languageUniform(int op, int reps, unsigned* global, unsigned* own);
// Warp primitives (always fibers): 0 __syncwarp, 1 __ballot_sync, 2 __shfl_down_sync.
__global__ void languageWarp(int op, int reps, unsigned* out);

#endif  // VEK_BENCH_LANGUAGE_KERNELS_H
