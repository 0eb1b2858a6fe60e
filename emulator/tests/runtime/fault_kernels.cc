// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#undef NDEBUG
#include "fault_kernels.h"

#include <cassert>
#include <cstdlib>
#include <stdexcept>

namespace {

// Compares x ids only, as signed ints, so a negative block or item picks nobody and every
// work-item goes on to its mark.
__device__ bool chosen(int block, int item) {
  return static_cast<int>(blockIdx.x) == block && static_cast<int>(threadIdx.x) == item;
}

// An address nothing is mapped at, hidden from the compiler's bounds warnings.
__device__ volatile int* badAddress() {
  // The empty asm claims to change a, so the compiler can no longer assume 0x10.
  uintptr_t a = 0x10;
  asm volatile("" : "+r"(a));
  return reinterpret_cast<volatile int*>(a);
}

// Adding makes marks[b] count the work-items of block b that got this far; it is atomic because
// they all hit one element.
__device__ void mark(int* marks) {
  __atomic_fetch_add(&marks[blockIdx.x], 1, __ATOMIC_RELAXED);
}

}  // namespace

__global__ void writeBadAddress(int block, int item, int* marks) {
  if (chosen(block, item)) *badAddress() = 1;
  mark(marks);
}

__global__ void faultBetweenBarriers(int block, int item, int* marks) {
  __syncthreads();
  if (chosen(block, item)) *badAddress() = 1;
  __syncthreads();
  mark(marks);
}

// The sanitizers' own divide check would report first.
__global__ __attribute__((no_sanitize("undefined"))) void divideByZero(int block, int item, int divisor,
                                                                       int* marks) {
  // The volatile read hides the divisor's value from the optimiser, and storing the quotient keeps
  // the division from being dropped as unused.
  if (chosen(block, item)) marks[0] = 100 / *const_cast<volatile int*>(&divisor);
  mark(marks);
}

__global__ void trapKernel(int block, int item, int* marks) {
  if (chosen(block, item)) __builtin_trap();
  mark(marks);
}

__global__ void failAssert(int block, int item, int* marks) {
  assert(!chosen(block, item) && "the chosen work-item fails");
  mark(marks);
}

__global__ void abortKernel(int block, int item, int* marks) {
  if (chosen(block, item)) abort();
  mark(marks);
}

__global__ void writeAt(int* p) {
  if (threadIdx.x == 0) *reinterpret_cast<volatile int*>(p) = 1;
}

__global__ void bigLocals(int kb, int* out) {
  volatile char buf[400 * 1024];
  // kb must be at least 1, as buf[n - 1] is written; 500 is cut to 400, the size of buf.
  const int n = kb * 1024 < static_cast<int>(sizeof buf) ? kb * 1024 : static_cast<int>(sizeof buf);
  // Touches one byte in every 4096. Each i is a multiple of 256, so the bytes stored are 0 and out
  // ends up 1, from the last byte alone.
  for (int i = 0; i < n; i += 4096) buf[i] = static_cast<char>(i);
  buf[n - 1] = 1;
  int sum = 0;
  for (int i = 0; i < n; i += 4096) sum += buf[i];
  out[threadIdx.x] = sum + buf[n - 1];
}

namespace {
// Adding pad and *p after the call leaves work in each frame, so the recursion can't become a
// loop. Since n counts up from 0, n < 0 doesn't stop it.
__device__ int depth(volatile int* p, int n) {
  volatile int pad[64];
  pad[n & 63] = n;
  return n < 0 ? 0 : depth(p, n + 1) + pad[n & 63] + *p;
}
}  // namespace

__global__ void recurseForever(int* out) {
  out[0] = depth(out, 0);
}

__global__ void useShared(int ints, int* out) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = static_cast<int>(threadIdx.x);
  for (int i = 0; i < ints; ++i) s[i] = i + t;
  int sum = 0;
  for (int i = 0; i < ints; ++i) sum += s[i] - t;
  out[t] = sum;
}

__global__ void alwaysThrows() {
  throw std::runtime_error("every work-item gives up");
}

__global__ void emptyFaultKernel() {}

bool deviceChecksCompiled() {
#if defined(__VEK_CHECKED__)
  return true;
#else
  return false;
#endif
}
