// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "warp_block_kernels.h"

namespace {

// x varies fastest, then y, then z, and the kernels take this index modulo 32 as the lane. In a 16
// x 8 block, item (3,2) has index 3 + 16 * 2 = 35, which is lane 3 of the block's second warp.
__device__ unsigned linearIndex() {
  return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}

// Items of one block are contiguous. With block sizes that are multiples of 32, each warp starts
// at a multiple of 32, which warpCompact's g / 32 relies on.
__device__ unsigned globalIndex() {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  return block * blockDim.x * blockDim.y * blockDim.z + linearIndex();
}

}  // namespace

template <typename T>
__global__ void warpDownSum(const T* in, T* out) {
  const unsigned g = globalIndex();
  T v = in[g];
  // A lane whose source lies past lane 31 gets its own value back, so high lanes double
  // themselves: lane 31 ends with 32 times its input.
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  out[g] = v;
}

template <typename T, int W>
__global__ void warpButterfly(const T* in, T* out) {
  const unsigned g = globalIndex();
  T v = in[g];
  // With W = 8, lane 5 takes from lanes 4, 7 and 1 in turn; each step doubles the number of inputs
  // its value covers.
  for (int m = 1; m < W; m *= 2) v += __shfl_xor_sync(0xffffffffu, v, m, W);
  out[g] = v;
}

template <typename T, int W>
__global__ void warpShuffleModes(const T* in, T* out, int operand) {
  const unsigned g = globalIndex();
  const T v = in[g];
  out[4 * g] = __shfl_sync(0xffffffffu, v, operand, W);
  // The cast turns operand -1 into 4294967295, a distance beyond any segment, so lanes keep their
  // own value.
  out[4 * g + 1] = __shfl_up_sync(0xffffffffu, v, unsigned(operand), W);
  out[4 * g + 2] = __shfl_down_sync(0xffffffffu, v, unsigned(operand), W);
  out[4 * g + 3] = __shfl_xor_sync(0xffffffffu, v, operand, W);
}

__global__ void warpCompact(const int* in, int* out, int* counts) {
  const unsigned g = globalIndex(), lane = linearIndex() % 32;
  const bool keep = in[g] % 3 == 0;
  // The vote stays outside the if because the mask names all 32 lanes, including those that keep
  // nothing.
  const unsigned votes = __ballot_sync(0xffffffffu, keep);
  // The rank counts kept lanes below this one. If lanes 0, 3 and 5 keep, votes is 41; lane 5 masks
  // it with 31, leaving 9, so its rank is 2. Slots past the count are not written.
  if (keep) out[g - lane + __builtin_popcount(votes & ((1u << lane) - 1))] = in[g];
  if (lane == 0) counts[g / 32] = __builtin_popcount(votes);
}

__global__ void warpVotes(const int* in, unsigned* out, int k, unsigned n) {
  const unsigned g = globalIndex();
  const bool above = in[g] > k;
  out[g] = __ballot_sync(0xffffffffu, above);
  __syncwarp();
  // n has to be the launch's total item count, or the two halves of out overlap. The sum is 0 for
  // none, 2 for some and 3 for all.
  out[n + g] = unsigned(__any_sync(0xffffffffu, above) * 2 + __all_sync(0xffffffffu, above));
}

__global__ void warpPartialMask(const int* in, int* out) {
  const unsigned g = globalIndex();
  int v = in[g];
  // The branch admits exactly the lanes the mask names. Width 16 ends the segment at lane 15,
  // which therefore adds its own value.
  if (linearIndex() % 32 < 16) v += __shfl_down_sync(0x0000ffffu, v, 1, 16);
  out[g] = v;
}

__global__ void warpUnderBranch(const int* in, int* out, const int* flag) {
  const unsigned g = globalIndex();
  int v = in[g];
  // The flag is indexed by block, so a warp never splits here and the full mask still holds.
  if (flag[blockIdx.x]) v += __shfl_down_sync(0xffffffffu, v, 1);
  out[g] = v;
}

__global__ void warpBadWidth(const int* in, int* out) {
  const unsigned g = globalIndex();
  int v = in[g];
  v += __shfl_down_sync(0xffffffffu, v, 1, 3);
  out[g] = v;
}

// The template bodies live in this source file, so a type or width used by the tests needs its own
// line here to link.
template __global__ void warpDownSum<int>(const int*, int*);
template __global__ void warpDownSum<unsigned>(const unsigned*, unsigned*);
template __global__ void warpDownSum<long>(const long*, long*);
template __global__ void warpDownSum<float>(const float*, float*);
template __global__ void warpDownSum<double>(const double*, double*);
template __global__ void warpButterfly<int, 32>(const int*, int*);
template __global__ void warpButterfly<double, 8>(const double*, double*);
template __global__ void warpShuffleModes<int, 32>(const int*, int*, int);
template __global__ void warpShuffleModes<int, 8>(const int*, int*, int);
template __global__ void warpShuffleModes<long, 16>(const long*, long*, int);
