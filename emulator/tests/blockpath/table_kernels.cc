// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "table_kernels.h"

namespace {

// Counts all three dimensions, so it also holds for blocks that are not flat.
__device__ inline unsigned itemsPerBlock() {
  return blockDim.x * blockDim.y * blockDim.z;
}

// Gives 0 to itemsPerBlock() - 1 with x fastest. In a 4 x 3 x 2 block, item (1, 2, 1) gets (1 * 3
// + 2) * 4 + 1 = 21.
__device__ inline unsigned linearItem() {
  return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}

}  // namespace

namespace blockpath {

// External linkage on purpose: the pass must still see into it.
__device__ int rotateOne(int* s, int v, unsigned t, unsigned n) {
  // Every item of the block must make this call, with its own `t`. The first barrier publishes the
  // stores before a neighbour reads them; the second keeps a following call from overwriting a
  // slot that is still to be read.
  s[t] = v;
  __syncthreads();
  const int r = s[(t + 1) % n];
  __syncthreads();
  return r;
}

__attribute__((noinline)) __device__ void syncNoInline() {
  __syncthreads();
}

}  // namespace blockpath

__global__ void noBarrier(const int* in, int* out) {
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  out[g] = 3 * in[g] + 1;
}

__global__ void reverseTopLevel(const int* in, int* out) {
  // One slot per item, so blockDim.x may be at most 1024; the other kernels with an array of this
  // size have the same limit.
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  out[g] = s[n - 1 - t];
}

__global__ void rotateInLoop(const int* in, int* out, int rounds, int inner) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  for (int r = 0; r < rounds; ++r) {
    // The neighbour's value is held in `v` across a barrier, so no slot is overwritten before it
    // has been read. For inputs 1 2 3 4 and one round the slots become 2 3 4 1; one inner round
    // then adds the left neighbour, giving 3 5 7 5.
    const int v = s[(t + 1) % n] + r;
    __syncthreads();
    s[t] = v;
    __syncthreads();
    for (int i = 0; i < inner; ++i) {
      const int w = s[(t + n - 1) % n];
      __syncthreads();
      // Only the item's own slot changes here; the left value was read before the barrier. The
      // barrier after it makes the new sums visible to the next round.
      s[t] += w;
      __syncthreads();
    }
  }
  out[g] = s[t];
}

__global__ void accumulateInLoop(const int* in, long long* out, int rounds, int stop) {
  __shared__ long long s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  long long acc = 0;
  for (int r = 0; r < rounds; ++r) {
    // `r` and `stop` are the same for all items, so they leave together and none is left waiting
    // at a barrier. A `stop` of 0 leaves `acc` at 0, and one outside the range of rounds has no
    // effect.
    if (r == stop) break;
    s[t] = acc;
    __syncthreads();
    acc = s[(t + static_cast<unsigned>(r) + 1) % n] + in[g];
    // Keeps the next round's store of `acc` from replacing a sum that another item has yet to
    // read.
    __syncthreads();
  }
  out[g] = acc;
}

__global__ void uniformBranches(const int* in, int* out, int mode) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  int v = in[g];
  if (mode == 1) {
    s[t] = v * 2;
    __syncthreads();
    v = s[n - 1 - t];
  } else {
    s[t] = v + 1;
    __syncthreads();
    v = s[(t + 1) % n];
  }
  // Both arms end by reading `s`, and the conditionals below may store to it, so this barrier has
  // to separate them.
  __syncthreads();
  // Blocks may differ here, but the items of one block agree, which is what the barriers inside
  // require.
  if (blockIdx.x % 2 == 0) {
    s[t] = v;
    __syncthreads();
    v += s[(t + 2) % n];
    __syncthreads();
  }
  if (n > 32) {
    s[t] = v;
    __syncthreads();
    // Everyone subtracts item 0's value, so item 0 itself ends at 0.
    v -= s[0];
  }
  out[g] = v;
}

__global__ void returnBeforeBarrier(const int* in, int* out, int skip) {
  // The whole block returns, so no item waits for one that left; its part of `out` stays as it
  // was.
  if (static_cast<int>(blockIdx.x) == skip) return;
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  out[g] = s[n - 1 - t];
}

__global__ void returnBetweenBarriers(const int* in, int* out, int skip) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  const int v = s[n - 1 - t];
  // Stored before the return, so the skipped block keeps its reversed values while the others
  // overwrite theirs below. Inputs 1 2 3 4 give 4 3 2 1 if skipped, else 5 7 5 3.
  out[g] = v;
  if (static_cast<int>(blockIdx.x) == skip) return;
  __syncthreads();
  s[t] = v;
  __syncthreads();
  out[g] = v + s[(t + n - 1) % n];
}

__global__ void returnAfterBarrier(const int* in, int* out, int count) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  int v = s[n - 1 - t];
  // This branch differs between items, which is allowed because neither arm holds a barrier.
  if (t % 3 == 0)
    v *= 2;
  else
    v -= 1;
  __syncthreads();
  s[t] = v;
  __syncthreads();
  // No barrier follows, so items of one block may part here. Those that stay can still read the
  // slot of one that left, as it was stored before the last barrier.
  if (static_cast<int>(g) >= count) return;
  out[g] = s[(t + 1) % n] + v;
}

__global__ void dynamicShared(const int* in, int* out) {
  VEK_DYNAMIC_SHARED(int, dyn);
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  int* a = dyn;
  // The second array starts right after the first, so the launch must provide dynamic shared
  // memory for 2 * n ints.
  int* b = dyn + n;
  a[t] = in[g];
  b[t] = in[g] * 7;
  __syncthreads();
  out[g] = a[n - 1 - t] * 1000 + b[(t + 1) % n];
}

__global__ void privateArray(const int* in, long long* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  int priv[8];
  // (t + k) % 8 visits each slot once, starting at a place that depends on the item. Item 1 fills
  // slot 3 at k = 2 with in[g] * 3 + 1. The array is read again after the barrier, so each item
  // needs its own copy kept.
  for (unsigned k = 0; k < 8; ++k) priv[(t + k) % 8] = in[g] * static_cast<int>(k + 1) + static_cast<int>(t);
  s[t] = priv[3];
  __syncthreads();
  long long sum = 0;
  for (int k = 0; k < 8; ++k) sum += static_cast<long long>(priv[k]) * (k + 1);
  out[g] = sum * 10000 + s[n - 1 - t];
}

__global__ void liveValues(const int* in, long long* out, int scale) {
  __shared__ long long s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  const int v = in[g] * scale;
  const double d = in[g] * 0.5;
  const float f = static_cast<float>(t) * 0.25f;
  const long long block = blockIdx.x * 100000LL + n;
  s[t] = v;
  __syncthreads();
  const long long left = s[(t + n - 1) % n];
  __syncthreads();
  s[t] = left + block;
  __syncthreads();
  // The right neighbour's slot holds this item's own `v` plus `block`, so the result is 2 * (v +
  // in[g] + t + block). With in[g] = 3, scale 2, t = 1, block 0 and n = 4 that is 2 * (6 + 3 + 1 +
  // 4) = 28.
  out[g] = s[(t + 1) % n] + v + static_cast<long long>(d * 4) + static_cast<long long>(f * 8) + block;
}

__global__ void index3d(unsigned long long* out) {
  __shared__ unsigned s[1024];
  const unsigned n = itemsPerBlock();
  s[linearItem()] = linearItem();
  __syncthreads();
  const unsigned l = linearItem();
  const unsigned long long b = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  // Both item indices are below 1024, so the three numbers do not overlap: block 2, four items and
  // l = 1 give (2 * 1024 + 2) * 1024 + 1 = 2099201.
  out[b * n + l] = (b * 1024 + s[n - 1 - l]) * 1024 + l;
}

__global__ void treeSum(const int* in, long long* out) {
  __shared__ long long s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  __syncthreads();
  // The width depends on `n` alone, so all items pass the same barriers. Seven items go 7, 4, 2,
  // 1; at width 7, items 0 to 2 add items 4 to 6 and item 3 waits. The slots read are never among
  // those written at the same level.
  for (unsigned active = n; active > 1;) {
    const unsigned half = (active + 1) / 2;
    if (t < active - half) s[t] += s[t + half];
    __syncthreads();
    active = half;
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

__global__ void helperWithBarrier(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  const int once = blockpath::rotateOne(s, in[g] * 3, t, n);
  out[g] = blockpath::rotateOne(s, once, t, n) + 1;
}

__global__ void noinlineHelper(const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  blockpath::syncNoInline();
  out[g] = s[n - 1 - t];
}

// K is both the factor and the distance of the rotation.
template <typename T, int K>
__global__ void rotateScaled(const T* in, T* out) {
  __shared__ T s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g] * K;
  __syncthreads();
  out[g] = s[(t + K) % n];
}
// The body is in this source file, so other files can link only to the combinations instantiated
// here.
template __global__ void rotateScaled<int, 3>(const int*, int*);
template __global__ void rotateScaled<double, 5>(const double*, double*);

__global__ void indexFromElsewhere(unsigned* out) {
  __shared__ unsigned s[1024];
  const unsigned n = blockDim.x * blockDim.y * blockDim.z;
  const unsigned before = indexElsewhere();
  s[before] = before;
  __syncthreads();
  // Asked again after the barrier, the index must still be the calling item's own, since it
  // selects both the slot read and the element written.
  const unsigned after = indexElsewhere();
  out[blockIdx.x * n + after] = s[n - 1 - after] * 1000 + after;
}

__global__ void byValueArgs(Params p, const int* in, long long* out, Pair pair) {
  __shared__ long long s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = static_cast<long long>(in[g]) * p.scale;
  __syncthreads();
  // The weight is truncated before it is added: 2.75 counts as 2.
  out[g] =
      s[(t + p.shift) % n] + p.offset + p.bias + static_cast<long long>(p.weight[t % 4]) + pair.a * pair.b;
}

__global__ void writesByValue(Counts c, const int* in, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  s[t] = in[g];
  // `c` is private to the item, so this needs no barrier, and items sharing a slot number do not
  // see each other's increment.
  c.v[t % 8] += 1;
  __syncthreads();
  out[g] = s[n - 1 - t] + c.v[t % 8];
}

__global__ void gridStrideBarrier(const int* in, int* out, int n) {
  __shared__ int tile[1024];
  const int t = int(threadIdx.x), items = int(blockDim.x);
  // The test is on `base`, which the whole block shares, and not on `i`. Items past n in a partial
  // tile therefore still reach both barriers.
  for (int base = int(blockIdx.x) * items; base < n; base += items * int(gridDim.x)) {
    const int i = base + t;
    if (i < n) tile[t] = in[i];
    __syncthreads();
    if (i < n) {
      const int other = base + items - 1 - t;
      // Slots past n were not filled for this tile, hence the test on `other`. With n = 10, four
      // items and base 8, item 0 would need element 11 and adds in[8] again; item 1 would need 10
      // and adds in[9] again.
      out[i] = in[i] + (other < n ? tile[items - 1 - t] : in[i]);
    }
    __syncthreads();
  }
}

// Without the block pass nothing points `extern __shared__` at the dynamic
// shared memory (the symbol stays undefined), so there is no such kernel.
#if defined(__VEK_BLOCK_PASS__)
extern __shared__ int dynInts[];

namespace {
__device__ int readBack(unsigned t) {
  return dynInts[t];
}
}  // namespace

__global__ void externShared(const int* in, int* out) {
  extern __shared__ float dynFloats[];
  const unsigned t = threadIdx.x, n = blockDim.x, g = blockIdx.x * n + t;
  dynInts[t] = in[g] * 5;
  __syncthreads();
  // Only the address of `dynFloats` is used; the casts let arrays of different types be compared.
  const bool same = static_cast<void*>(dynFloats) == static_cast<void*>(dynInts);
  out[g] = readBack(n - 1 - t) + (same ? 1 : 0);
}
#endif

// Host and device evaluate this one expression, so the model cannot drift from the kernel. Inputs
// should not be negative: powf(x, 0.5f) has no real result below zero.
__host__ __device__ inline long long deviceMathOf(int v) {
  const float x = float(v) / 97.0f;
  const float f = sqrtf(x + 1.0f) + expf(-x) + fminf(x, 2.5f) + fabsf(x - 5.0f) + floorf(x * 3.0f) +
                  powf(x, 0.5f) + std::sin(x) + logf(x + 1.0f) + rsqrtf(x + 1.0f);
  return llroundf(f * 1000.0f) + min(v, 400) + max(v, 600) + abs(v - 500) + min(3u, unsigned(v)) +
         static_cast<long long>(max(-2.5, double(v) / 3.0) * 4.0);
}

__global__ void deviceMath(const int* in, int* out) {
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  out[g] = int(deviceMathOf(in[g]));
}

long long deviceMathModel(int v) {
  return int(deviceMathOf(v));
}
