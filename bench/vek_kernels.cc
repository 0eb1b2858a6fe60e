// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_kernels.h"

// Takes no arguments and does no work, so timing it measures the runtime's launch path alone.
__global__ void benchEmpty() {}

__global__ void benchVectorSquare(float* out, float* in, size_t n) {
  // With 256 items per block and 4 blocks the stride is 1024, and item 3 of block 2 takes elements
  // 515, 1539, 2563 and so on. The cast comes before the product so that large indices are not
  // computed in 32 bits.
  const size_t offset = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = offset; i < n; i += stride) out[i] = in[i] * in[i];
}

// Needs blockDim.x equal to `count` and dynamic shared memory for `count` ints, both set by the
// launch. With count 4, item 0 writes s[3] and item 3 writes s[0].
__global__ void benchReverseBlocks(int* src, int* dst, int count) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = threadIdx.x;
  const size_t base = static_cast<size_t>(blockIdx.x) * count;
  s[t] = src[base + t];
  // The element read next was stored by another item, so all stores must be done first.
  __syncthreads();
  dst[base + t] = s[count - 1 - t];
}

__global__ void benchReduceBlocks(unsigned* src, unsigned* sums) {
  VEK_DYNAMIC_SHARED(unsigned, sh);
  const unsigned tid = threadIdx.x;
  sh[tid] = src[static_cast<size_t>(blockIdx.x) * blockDim.x + tid];
  __syncthreads();
  // For a block of 8 holding 1 to 8, the levels s = 4, 2, 1 leave 6 8 10 12, then 16 20, then 36.
  // A size that is not a power of two would lose elements when s is halved.
  for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
    // Items below s write and read partners from s up to 2s - 1, so no slot is both written and
    // read by different items within a level.
    if (tid < s) sh[tid] += sh[tid + s];
    __syncthreads();
  }
  if (tid == 0) sums[blockIdx.x] = sh[0];
}

__global__ void benchMatmul(const float* a, const float* b, float* c, int n) {
  __shared__ float as[16][16];
  __shared__ float bs[16][16];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * 16 + ty, col = blockIdx.x * 16 + tx;
  float acc = 0;
  for (int t = 0; t < n; t += 16) {
    // Positions beyond the matrix load as zero, so n need not be a multiple of 16: with n = 20 the
    // second step fills only the first 4 columns of `as`.
    as[ty][tx] = row < n && t + tx < n ? a[static_cast<size_t>(row) * n + t + tx] : 0.0f;
    bs[ty][tx] = t + ty < n && col < n ? b[static_cast<size_t>(t + ty) * n + col] : 0.0f;
    __syncthreads();
    for (int k = 0; k < 16; ++k) acc += as[ty][k] * bs[k][tx];
    // Keeps a fast item from loading the next tiles over values its neighbours are still
    // multiplying.
    __syncthreads();
  }
  // Items outside the matrix run the whole loop, because the barriers need the full block, and
  // just skip the store.
  if (row < n && col < n) c[static_cast<size_t>(row) * n + col] = acc;
}

__global__ void benchHistogram(const unsigned char* data, size_t n, unsigned* bins) {
  __shared__ unsigned local[256];
  // Shared memory starts with undefined contents, so the items clear the bins between them: with
  // 64 items, item 3 clears 3, 67, 131 and 195.
  for (unsigned i = threadIdx.x; i < 256; i += blockDim.x) local[i] = 0;
  __syncthreads();
  const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride)
    atomicAdd(&local[data[i]], 1u);
  // Counts from every item must be in before any bin is read for the global sum.
  __syncthreads();
  for (unsigned i = threadIdx.x; i < 256; i += blockDim.x)
    if (local[i] != 0) atomicAdd(&bins[i], local[i]);
}

// Work-efficient enough and simple: each item sums its 4 elements, the 256
// item sums are scanned in shared memory (Hillis-Steele), then each item
// writes its elements with the sum before it.
__global__ void benchScanBlocks(const unsigned* in, unsigned* out, unsigned* totals, size_t n) {
  __shared__ unsigned sums[256];
  const unsigned t = threadIdx.x;
  const size_t base = static_cast<size_t>(blockIdx.x) * 1024 + t * 4;
  unsigned v[4];
  unsigned mine = 0;
  for (int k = 0; k < 4; ++k) {
    v[k] = base + k < n ? in[base + k] : 0u;
    mine += v[k];
  }
  sums[t] = mine;
  __syncthreads();
  for (unsigned d = 1; d < 256; d <<= 1) {
    const unsigned add = t >= d ? sums[t - d] : 0u;
    // Every item must have read its neighbour's old value before anyone updates; the barrier after
    // the update then closes the level.
    __syncthreads();
    sums[t] += add;
    __syncthreads();
  }
  // Removing the item's own sum leaves the sum before it. With all inputs 1, item 2 has sums[2] =
  // 12 and mine = 4, so it starts at 8 and writes 9, 10, 11, 12.
  unsigned run = sums[t] - mine;
  for (int k = 0; k < 4; ++k) {
    run += v[k];
    if (base + k < n) out[base + k] = run;
  }
  if (t == 255) totals[blockIdx.x] = sums[255];
}

// One block of 256: each item scans its share of the totals sequentially,
// then the shares' sums are scanned as above; the result is exclusive.
__global__ void benchScanTotals(unsigned* totals, unsigned blocks) {
  __shared__ unsigned sums[256];
  const unsigned t = threadIdx.x;
  // Rounded up so that 256 shares cover all blocks: 300 blocks give 2 each, items 0 to 149 take
  // them, and the clamps below leave the others an empty range.
  const unsigned per = (blocks + 255) / 256;
  const unsigned lo = t * per < blocks ? t * per : blocks;
  const unsigned hi = lo + per < blocks ? lo + per : blocks;
  unsigned mine = 0;
  for (unsigned i = lo; i < hi; ++i) mine += totals[i];
  sums[t] = mine;
  __syncthreads();
  for (unsigned d = 1; d < 256; d <<= 1) {
    const unsigned add = t >= d ? sums[t - d] : 0u;
    __syncthreads();
    sums[t] += add;
    __syncthreads();
  }
  unsigned run = sums[t] - mine;
  for (unsigned i = lo; i < hi; ++i) {
    // Saved before the slot is overwritten, as the scan is done in place: totals 5, 7, 2 become 0,
    // 5, 12.
    const unsigned here = totals[i];
    totals[i] = run;
    run += here;
  }
}

__global__ void benchScanAdd(unsigned* out, const unsigned* totals, size_t n) {
  // The totals are exclusive by now, so block 0 adds 0 and block 1 adds the sum of block 0.
  const unsigned add = totals[blockIdx.x];
  const size_t base = static_cast<size_t>(blockIdx.x) * 1024;
  for (unsigned k = threadIdx.x; k < 1024; k += blockDim.x)
    if (base + k < n) out[base + k] += add;
}

// The registration's own record (the thunk vekcc instantiates for each kernel).
bool benchKernelPath(BenchKernel k, const char** fiberReason) {
#if VEK_BENCH_EMULATOR
  switch (k) {
    case BenchKernel::kEmpty:
      *fiberReason = __vek::KernelThunk<benchEmpty>::fiberReason();
      return true;
    case BenchKernel::kVectorSquare:
      *fiberReason = __vek::KernelThunk<benchVectorSquare>::fiberReason();
      return true;
    case BenchKernel::kReverse:
      *fiberReason = __vek::KernelThunk<benchReverseBlocks>::fiberReason();
      return true;
    case BenchKernel::kReduce:
      *fiberReason = __vek::KernelThunk<benchReduceBlocks>::fiberReason();
      return true;
    case BenchKernel::kMatmul:
      *fiberReason = __vek::KernelThunk<benchMatmul>::fiberReason();
      return true;
    case BenchKernel::kHistogram:
      *fiberReason = __vek::KernelThunk<benchHistogram>::fiberReason();
      return true;
    case BenchKernel::kScanBlocks:
      *fiberReason = __vek::KernelThunk<benchScanBlocks>::fiberReason();
      return true;
    case BenchKernel::kScanTotals:
      *fiberReason = __vek::KernelThunk<benchScanTotals>::fiberReason();
      return true;
    case BenchKernel::kScanAdd:
      *fiberReason = __vek::KernelThunk<benchScanAdd>::fiberReason();
      return true;
  }
#endif
  (void)k;
  *fiberReason = nullptr;
  // A null reason also stands for a block function, so callers must test the return value before
  // reading it.
  return false;
}
