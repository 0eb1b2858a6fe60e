// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#undef NDEBUG
#include "checked_kernels.h"

#include <cassert>
#include <cstring>

namespace {

// 4-byte aligned, so that the last 8 or 16 bytes of a 100-byte allocation are legal.
typedef float Float4 __attribute__((vector_size(16), aligned(4)));
typedef long Long4 __attribute__((aligned(4)));

__device__ __attribute__((noinline)) void writeIn(char* p, long offset) {
  p[offset] = 1;
}

__device__ __attribute__((noinline)) int recurse(int depth, volatile char* up) {
  // Volatile, so that each level really keeps its array on the stack. The depth counts down to 0
  // and must not start negative.
  volatile char local[1024];
  local[depth % 1024] = up ? up[0] : 0;
  return depth == 0 ? local[0] : recurse(depth - 1, local) + 1;
}

// Its frame is past the budget the prologue may make before the check.
__device__ __attribute__((noinline)) int recurseBig(int depth, volatile char* up) {
  volatile char local[64 * 1024];
  local[depth % sizeof local] = up ? up[0] : 0;
  return depth == 0 ? local[0] : recurseBig(depth - 1, local) + 1;
}

}  // namespace

__global__ void badAccess(int how, char* p, long offset, int item, int* marks) {
  __shared__ char fixed[64];
  VEK_DYNAMIC_SHARED(char, dynamic);
  const unsigned t = threadIdx.x;
  fixed[t % 64] = static_cast<char>(t);
  dynamic[t] = 1;
  __syncthreads();
  // Uniform: every item of the block takes it, in one loop over them.
  if (how == kItemShared && blockIdx.x == 1) fixed[t + offset] = 2;
  if (blockIdx.x == 1 && static_cast<int>(t) == item) {
    switch (how) {
      case kWriteByte:
        p[offset] = 1;
        break;
      case kReadInt:
        marks[0] = *reinterpret_cast<int*>(p + offset);
        break;
      case kWriteInFunction:
        writeIn(p, offset);
        break;
      case kStaticShared:
        fixed[offset] = 1;
        break;
      case kDynamicShared:
        dynamic[offset] = 1;
        break;
      case kStaticSharedInFunction: {
        // The block pass inlines small callees into block functions; the
        // empty asm keeps the array out of the checks' sight there too.
        char* opaque = fixed;
        asm volatile("" : "+r"(opaque));
        writeIn(opaque, offset);
        break;
      }
      case kWriteLoop:
        for (long j = 0; j < offset; ++j) p[j] = static_cast<char>(j * t);
        break;
      case kReadLong:
        marks[0] = static_cast<int>(*reinterpret_cast<Long4*>(p + offset));
        break;
      case kReadVector:
        // Stored whole, so that it stays one 16-byte load.
        *reinterpret_cast<Float4*>(marks) = *reinterpret_cast<Float4*>(p + offset);
        break;
      case kCopyBytes:
        std::memcpy(p, marks, static_cast<size_t>(offset));
        break;
      case kSetBytes:
        std::memset(p, 0, static_cast<size_t>(offset));
        break;
      case kReadSharedLong:
        marks[0] = static_cast<int>(*reinterpret_cast<Long4*>(fixed + offset));
        break;
    }
  }
  marks[blockIdx.x * blockDim.x + t] = fixed[t % 64] + dynamic[t];
}

__global__ void badStride(char* p, long n, int* marks) {
  const size_t first = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  for (size_t i = first; i < static_cast<size_t>(n); i += static_cast<size_t>(blockDim.x) * gridDim.x)
    p[i] = 1;
  marks[first] = 1;
}

__global__ void badEnd(int how, int item, int divisor, int* marks) {
  const unsigned t = threadIdx.x;
  int mark = static_cast<int>(t);
  __syncthreads();
  if (blockIdx.x == 1 && static_cast<int>(t) == item) {
    switch (how) {
      case kFailAssert:
        // mark still equals the item's index here, never negative, so the assertion fails for
        // whichever item is chosen.
        assert(mark < 0 && "the chosen work-item fails");
        break;
      case kTrap:
        // The trap does not return, so no break is needed before the next case.
        __builtin_trap();
      case kDivide:
        // A divisor of 0 is the failing case; with 2, item 6 just marks 3.
        mark = mark / divisor;
        break;
    }
  }
  marks[blockIdx.x * blockDim.x + t] = mark;
}

__global__ void recurseDeep(int depth, int* out) {
  out[threadIdx.x] = recurse(depth, nullptr);
}

__global__ void recurseBigFrames(int depth, int* out) {
  out[threadIdx.x] = recurseBig(depth, nullptr);
}

// Weak, so the pass does not inline it: the kernel keeps its block function
// although what it calls recurses.
__device__ __attribute__((weak, noinline)) int recurseThrough(int depth) {
  return recurse(depth, nullptr);
}

__global__ void recurseFromBlock(int depth, int* out) {
  out[threadIdx.x] = recurseThrough(depth);
}

// The macro is read when this file is compiled, so the answer fits the kernels above whatever
// flags the caller was built with.
bool deviceChecksCompiled() {
#if defined(__VEK_CHECKED__)
  return true;
#else
  return false;
#endif
}
