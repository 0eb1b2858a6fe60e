// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "kernels.h"

#include <atomic>
#include <stdexcept>

namespace {

// Gives the runtime tests kernels whose effects can be checked from the host: delays measured on
// the device clock, index patterns, shared memory contents, exceptions and misplaced barriers.
// Results go out through pointer arguments that the caller must size for the grid and block it
// launches. Kernels that pass data between work-items write to shared memory, wait at a barrier
// and only then read what others wrote. waitMs() supplies the delays by waiting one millisecond at
// a time, clockRate being the ticks in each, and meet() brings blocks together so that they are
// known to overlap.
__device__ void waitMs(int clockRate, int ms) {
  for (int i = 0; i < ms; ++i) {
    const uint64_t start = wall_clock64();
    while (wall_clock64() - start < static_cast<uint64_t>(clockRate)) __vek_sleep(10);
  }
}

}  // namespace

__global__ void emptyKernel() {}

__global__ void sleepKernel(int clockRate, int ms) {
  waitMs(clockRate, ms);
}

__global__ void stampKernel(int clockRate, int ms, uint64_t* stamps) {
  stamps[0] = wall_clock64();
  waitMs(clockRate, ms);
  stamps[1] = wall_clock64();
}

__global__ void sleepTicks(unsigned us, int count, uint64_t* ticks) {
  for (int i = 0; i < count; ++i) {
    const uint64_t before = wall_clock64();
    __vek_sleep(us);
    ticks[i] = wall_clock64() - before;
  }
}

__global__ void squareKernel(float* out, const float* in, unsigned long n) {
  // Each work-item starts at its global index and steps by the size of the whole grid, so no
  // element is done twice and any n works. With 4 blocks of 256, work-item 2 of block 1 takes 258,
  // 1282 and so on.
  for (unsigned long i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    out[i] = in[i] * in[i];
}

__global__ void reverseStatic(int* data) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x;
  s[t] = data[t];
  // The slot read next was filled by another work-item, so all of them must have stored before
  // anyone reads.
  __syncthreads();
  data[t] = s[1023 - t];
}

namespace {

// Work-item 0 of each block counts itself in and waits for all `blocks`;
// *complete becomes 0 when the wait ran out. (No __shared__ here: without
// the block pass, discovery would count it for every kernel of the file.)
__device__ void meet(unsigned* count, unsigned blocks, int* complete) {
  if (threadIdx.x == 0) {
    atomicAdd(count, 1u);
    const uint64_t until = wall_clock64() + 100000000ull;  // a second at 100 MHz
    // Adding 0 is used as an atomic read. The deadline keeps the test from hanging when the blocks
    // do not all run at once.
    while (atomicAdd(count, 0u) < blocks && wall_clock64() < until) {
    }
    // The count is read once more, so a block that arrives right at the deadline still makes the
    // meeting complete.
    if (atomicAdd(count, 0u) < blocks) *complete = 0;
  }
  // Holds the other work-items of the block until work-item 0 has finished waiting.
  __syncthreads();
}

}  // namespace

__global__ void staticPerBlock(int* out, unsigned* met, unsigned blocks, int* together) {
  __shared__ int mine[64];
  const unsigned t = threadIdx.x, b = blockIdx.x;
  // Set before the first meeting, because meet() can only lower it to 0.
  if (t == 0) together[b] = 1;
  meet(&met[0], blocks, &together[b]);
  mine[t] = static_cast<int>(b * 1000 + t);
  __syncthreads();
  // No block reads before all have filled their arrays, so storage shared between blocks by
  // mistake would show. Block 2 must write 2063 first and 2000 last. Both counters in met have to
  // start at 0.
  meet(&met[1], blocks, &together[b]);
  out[b * 64 + t] = mine[63 - t];
}

__global__ void staticThenDynamic(int* out, unsigned bytes) {
  __shared__ int ints[64];
  __shared__ char chars[3];
  VEK_DYNAMIC_SHARED(unsigned char, dynamic);
  const unsigned t = threadIdx.x;
  if (t < 64) ints[t] = static_cast<int>(5000 + t);
  if (t < 3) chars[t] = static_cast<char>(t + 1);
  __syncthreads();
  // Striding by the block size gives each byte to one work-item. If this memory overlapped the
  // static arrays, the 0xEE pattern would show up in the values written out below.
  for (unsigned i = t; i < bytes; i += blockDim.x) dynamic[i] = 0xEE;
  __syncthreads();
  out[t] = ints[t % 64];
  // The sum is 1 + 2 + 3 = 6, and it goes one past the per-item results, so out needs blockDim.x +
  // 1 elements.
  if (t == 0) out[blockDim.x] = chars[0] + chars[1] + chars[2];
}

__global__ void reverseDynamic(const int* in, int* out, int n) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = static_cast<int>(threadIdx.x);
  s[t] = in[t];
  __syncthreads();
  // The index is in range and its slot filled only if the block has exactly n work-items.
  out[t] = s[n - 1 - t];
}

__global__ void blockSum(unsigned* out) {
  __shared__ unsigned partial[1024];
  const unsigned t = threadIdx.x, n = blockDim.x;
  partial[t] = t;
  __syncthreads();
  // A prefix sum by doubling: after each round partial[t] covers twice as many indices. In a block
  // of 8, the last work-item goes from 7 to 13, 22 and 28, the sum of 0 to 7.
  for (unsigned stride = 1; stride < n; stride *= 2) {
    unsigned v = (t >= stride) ? partial[t - stride] : 0;
    // Everyone must have read the old values before anyone adds to them; the barrier after the
    // addition does the same for the next round.
    __syncthreads();
    partial[t] += v;
    __syncthreads();
  }
  if (t == n - 1) out[blockIdx.x] = partial[t];
}

__global__ void divergentBarrier() {
  if (threadIdx.x != 0) __syncthreads();
}

__global__ void lateBarrier() {
  if (threadIdx.x == 1) return;
  __syncthreads();
}

__global__ void throwingKernel(int* touched) {
  // Written before the throw, so the slot of work-item 5 is set as well.
  touched[threadIdx.x] = 1;
  if (threadIdx.x == 5) throw std::runtime_error("work-item 5 gives up");
}

__global__ void orderKernel(int* counter, int* out, int slot, int clockRate, int ms) {
  waitMs(clockRate, ms);
  out[slot] = __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

__global__ void indexKernel(unsigned* out) {
  const unsigned block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned inBlock = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned items = blockDim.x * blockDim.y * blockDim.z;
  // The value names its place: work-item 5 of block 2 writes 2005.
  out[block * items + inBlock] = block * 1000 + inBlock;
}

__global__ void readSharedFirst(unsigned* out) {
  VEK_DYNAMIC_SHARED(unsigned, s);
  // The read has to come before the store of 7, so that a 7 in out can only be something left in
  // the memory beforehand.
  out[blockIdx.x * blockDim.x + threadIdx.x] = s[threadIdx.x];
  s[threadIdx.x] = 7;
}

__global__ void readSharedFirstOnFibers(unsigned* out) {
  VEK_DYNAMIC_SHARED(unsigned, s);
  out[blockIdx.x * blockDim.x + threadIdx.x] = s[threadIdx.x];
  // The condition holds for every work-item, so all of them reach the barrier.
  if (threadIdx.x < blockDim.x) __syncthreads();
  s[threadIdx.x] = 7;
}

__global__ void mixedArgs(char c, double d, short s, long long* out) {
  out[0] = c;
  out[1] = static_cast<long long>(d * 4);
  out[2] = s;
}

__global__ void markBlocks(int* marks) {
  if (threadIdx.x == 0) marks[blockIdx.x] = 1;
}

__global__ void throwAroundBarrier(int when, int* passed) {
  const unsigned t = threadIdx.x;
  if (when == 0 && t == 3) throw std::runtime_error("before the barrier");
  __syncthreads();
  __atomic_fetch_add(passed, 1, __ATOMIC_SEQ_CST);
  if (when == 1 && t == 3) throw std::runtime_error("after the barrier");
  __syncthreads();
}

__global__ void countItems(unsigned long long* count) {
  // Work-items of all blocks add to the same counter, so the addition must be atomic. Relaxed
  // order is enough because only the total matters.
  __atomic_fetch_add(count, 1ull, __ATOMIC_RELAXED);
}

__device__ int deviceTable[8] = {1, 2, 3, 4, 5, 6, 7, 8};

__global__ void bigArgs(char c, BigArg big, AlignedArg aligned, long long* out) {
  long long sum = 0;
  for (int i = 0; i < 100; ++i) sum += big.v[i];
  out[0] = c;
  out[1] = sum;
  out[2] = static_cast<long long>(aligned.d[0] + aligned.d[1]);
  // Gives 0 when the by-value argument kept its 64-byte alignment.
  out[3] = static_cast<long long>(reinterpret_cast<uintptr_t>(&aligned) % 64);
}

__global__ void storeByte(char* p, long offset, char v) {
  if (threadIdx.x == 0 && blockIdx.x == 0) p[offset] = v;
}

__global__ void callRuntime(int which, int* result) {
  if (threadIdx.x != 0 || blockIdx.x != 0) return;
  // Stays the result when `which` is not one of the cases below.
  vekError_t e = vekErrorUnknown;
  void* p = nullptr;
  switch (which) {
    case 0:
      e = vekDeviceSynchronize();
      break;
    case 1:
      e = vekStreamSynchronize(nullptr);
      break;
    case 2:
      e = vekMalloc(&p, 64);
      break;
    case 3:
      e = vekLaunchKernel(reinterpret_cast<const void*>(emptyKernel), dim3(1), dim3(1), nullptr, 0, nullptr);
      break;
  }
  *result = static_cast<int>(e);
}
