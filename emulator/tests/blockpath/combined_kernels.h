// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that combine the shapes the block pass rewrites (flags set by one
// item, block-stride loops, votes, per-item switches) in ways that once gave
// invalid block functions (combined_kernels.cc). Each is uniform and has a
// block function unless the build or a setting asks for fibers.
#ifndef VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H

#include "vek/vek_runtime.h"

// Item 0 sets a __shared__ flag (on > 3); after the barrier, when it is
// set, a block-stride loop from threadIdx.x writes out[block * n + i] =
// i * 2 + block for i < n, then a barrier; else out stays as it was.
__global__ void flagGuardedStride(int* out, int n, int on);
// `rounds` block votes any = __syncthreads_or(t == r); items with
// t % 4 >= 2 add each to their count, the others keep 0 (a switch whose
// only arm with work is its default): out[g] = that count.
__global__ void voteThenSwitch(int* out, int rounds);

#endif  // VEK_EMU_TESTS_BLOCKPATH_COMBINED_KERNELS_H
