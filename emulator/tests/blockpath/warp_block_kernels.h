// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warp primitives with the full mask in uniform code, which get block
// functions (warp_block_kernels.cc), and their near misses, which keep
// fibers. `g` is the item's global linear index, blocks of any shape.
#ifndef VEK_EMU_TESTS_BLOCKPATH_WARP_BLOCK_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_WARP_BLOCK_KERNELS_H

#include "vek/vek_runtime.h"

// A __shfl_down_sync tree (16, 8, 4, 2, 1): out[g] is what item g holds
// after it; the warp's sum at lane 0.
template <typename T>
__global__ void warpDownSum(const T* in, T* out);
// A __shfl_xor_sync butterfly over segments of W lanes: every lane ends
// with its segment's sum.
template <typename T, int W>
__global__ void warpButterfly(const T* in, T* out);
// out[4g + m] = shuffle mode m (index, up, down, xor) of in with `operand`,
// width W.
template <typename T, int W>
__global__ void warpShuffleModes(const T* in, T* out, int operand);
// Stream compaction per warp with __ballot_sync: the items whose input is
// a multiple of 3 write it to out at their warp's base plus their rank;
// counts[warp] = how many.
__global__ void warpCompact(const int* in, int* out, int* counts);
// Votes on in[g] > k: out[g] = ballot, out[n + g] = __any_sync * 2 +
// __all_sync; between them __syncwarp().
__global__ void warpVotes(const int* in, unsigned* out, int k, unsigned n);
// Near misses, each otherwise warpDownSum's first step (offset 1):
// a mask of the low 16 lanes, width 16 (the rest keep their value).
__global__ void warpPartialMask(const int* in, int* out);
// The shuffle only where flag[blockIdx.x] (the same for a block's items,
// which the pass cannot know); others keep their value.
__global__ void warpUnderBranch(const int* in, int* out, const int* flag);
// A width of 3, which the fiber path refuses.
__global__ void warpBadWidth(const int* in, int* out);

#endif  // VEK_EMU_TESTS_BLOCKPATH_WARP_BLOCK_KERNELS_H
