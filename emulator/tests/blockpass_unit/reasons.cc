// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The pass's remarks (-Rpass=vek-block -Rpass-missed=vek-block): which kernels get a block
// function and why the others stay on fibers. Compiled with -g so reasons
// name their line; checked with FileCheck (CHECK-DAG lines below).
// A CHECK line must stay whole on its line:
// clang-format off
#include <alloca.h>

#include <stdexcept>

#include <vek/vek_runtime.h>

__global__ void uniformLoop(int* out, int reps) {
  __shared__ int s[256];
  int acc = 0;
  for (int r = 0; r < reps; ++r) {
    if (blockIdx.x == 2) continue;
    s[threadIdx.x] = acc + r;
    __syncthreads();
    acc += s[(threadIdx.x + 1) % blockDim.x];
    __syncthreads();
  }
  out[threadIdx.x] = acc;
}
// CHECK-DAG: remark: kernel uniformLoop(int*, int): block function

// Passed in memory (more than 16 bytes): the block's one copy, only read.
struct Steps {
  int count;
  int pad[7];
};
__global__ void loopBoundByValue(Steps steps, int* out) {
  __shared__ int s[256];
  int acc = 0;
  for (int r = 0; r < steps.count; ++r) {
    s[threadIdx.x] = acc;
    __syncthreads();
    acc += s[(threadIdx.x + 1) % blockDim.x];
  }
  out[threadIdx.x] = acc;
}
// CHECK-DAG: remark: kernel loopBoundByValue(Steps, int*): block function

static const int kRounds[2] = {3, 5};
__global__ void loopBoundConstant(int* out) {
  __shared__ int s[256];
  int acc = 0;
  for (int r = 0; r < kRounds[blockIdx.x & 1]; ++r) {
    s[threadIdx.x] = acc;
    __syncthreads();
    acc += s[(threadIdx.x + 1) % blockDim.x];
  }
  out[threadIdx.x] = acc;
}
// CHECK-DAG: remark: kernel loopBoundConstant(int*): block function

__global__ void barrierUnderTid(int* out) {
  if (threadIdx.x < 16)
    __syncthreads();  // CHECK-DAG: remark: kernel barrierUnderTid(int*): fibers: barrier in divergent control flow at reasons.cc:[[@LINE]]
  out[threadIdx.x] = 1;
}

__global__ void barrierAfterEarlyReturn(int* out) {
  if (threadIdx.x >= 16) return;
  __syncthreads();  // CHECK-DAG: remark: kernel barrierAfterEarlyReturn(int*): fibers: barrier in divergent control flow at reasons.cc:[[@LINE]]
  out[threadIdx.x] = 1;
}

__global__ void barrierUnderLoadedValue(int* out) {
  if (out[0] > 0) __syncthreads();  // CHECK-DAG: remark: kernel barrierUnderLoadedValue(int*): fibers: barrier in divergent control flow at reasons.cc:[[@LINE]]
  out[threadIdx.x] = 1;
}

// A volatile read may give each item another value, even of a constant.
__global__ void barrierUnderVolatileRead(int* out) {
  if (*static_cast<const volatile int*>(&kRounds[blockIdx.x & 1]) > 4) __syncthreads();  // CHECK-DAG: remark: kernel barrierUnderVolatileRead(int*): fibers: barrier in divergent control flow at reasons.cc:[[@LINE]]
  out[threadIdx.x] = 1;
}

__global__ void overAligned(int* out) {
  alignas(128) int a[32];
  a[threadIdx.x % 32] = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = a[(threadIdx.x + 1) % 32];
}
// CHECK-DAG: remark: kernel overAligned(int*): fibers: private variable aligned to more than 64 bytes

__device__ int depth(int n) { return n <= 0 ? 0 : 1 + depth(n - 1); }
__global__ void recursive(int* out) {
  out[threadIdx.x] = depth(threadIdx.x);  // CHECK-DAG: remark: kernel recursive(int*): fibers: recursion (depth(int)) at reasons.cc:[[@LINE]]
}

__global__ void indirect(int* out, int (*f)(int)) {
  out[threadIdx.x] = f(threadIdx.x);  // CHECK-DAG: remark: kernel indirect(int*, int (*)(int)): fibers: indirect call at reasons.cc:[[@LINE]]
}

__device__ __attribute__((weak)) void weakSync() { __syncthreads(); }
__global__ void opaqueBarrier(int* out) {
  weakSync();  // CHECK-DAG: remark: kernel opaqueBarrier(int*): fibers: barrier in a function that cannot be inlined (weakSync()) at reasons.cc:[[@LINE]]
  out[threadIdx.x] = 1;
}

struct Guard {
  int* p;
  ~Guard() { *p = 2; }
};
__device__ void mayThrow(int v) {
  // The reason names the first place of the unwind path, here inlined.
  if (v == 1000) throw std::runtime_error("never");  // CHECK-DAG: remark: kernel unwindAcrossBarrier(int*): fibers: exception handling (a try block or a destructor on an unwind path) in a kernel with barriers at reasons.cc:[[@LINE]]
}
__global__ void unwindAcrossBarrier(int* out) {
  Guard g{out + threadIdx.x};
  mayThrow(threadIdx.x);
  __syncthreads();
}

__global__ void variableLength(int* out, int n) {
  int* a = static_cast<int*>(alloca(n * sizeof(int)));  // CHECK-DAG: remark: kernel variableLength(int*, int): fibers: dynamic alloca (variable-length array or alloca()) at reasons.cc:[[@LINE]]
  for (int i = 0; i < n; ++i) a[i] = i;
  out[threadIdx.x] = a[threadIdx.x % n];
}

__global__ __attribute__((weak)) void weakKernel(int* out) { out[threadIdx.x] = 1; }
// CHECK-DAG: remark: kernel weakKernel(int*): fibers: weak kernel (the linker may keep another definition)

// A full-mask warp call every item makes splits like a barrier; one under a
// branch the pass cannot prove uniform, or with a partial mask, keeps fibers.
__device__ int warpSum(int v) {
  for (int o = 16; o > 0; o >>= 1) v += __shfl_down_sync(0xffffffffu, v, o);
  return v;
}
__global__ void warpReduce(int* out) {
  out[threadIdx.x] = warpSum(out[threadIdx.x]);
}
// CHECK-DAG: remark: kernel warpReduce(int*): block function
__global__ void warpUnderBranch(int* out) {
  if (out[blockIdx.x] > 0) out[threadIdx.x] = __shfl_xor_sync(0xffffffffu, out[threadIdx.x], 1);  // CHECK-DAG: remark: kernel warpUnderBranch(int*): fibers: warp primitive (__vek_warp_shuffle) at reasons.cc:[[@LINE]]
}
__global__ void warpHalfMask(int* out) {
  out[threadIdx.x] = __ballot_sync(0x0000ffffu, 1);  // CHECK-DAG: remark: kernel warpHalfMask(int*): fibers: warp primitive (__vek_warp_ballot) at reasons.cc:[[@LINE]]
}

// Block votes are barriers of the block, uniform like __syncthreads().
__global__ void voteLoop(const int* in, int* out) {
  int rounds = 0;
  while (__syncthreads_or(in[threadIdx.x] > rounds) && rounds < 8) ++rounds;
  out[threadIdx.x] = rounds + __syncthreads_count(in[threadIdx.x] & 1);
}
// CHECK-DAG: remark: kernel voteLoop(int const*, int*): block function

// Barriers are convergent: clean-up keeps one barrier under the loop, not one
// per arm of `i < n`.
__global__ void gridStride(const int* in, int* out, int n) {
  __shared__ int tile[256];
  for (int base = blockIdx.x * blockDim.x; base < n; base += blockDim.x * gridDim.x) {
    const int i = base + threadIdx.x;
    if (i < n) tile[threadIdx.x] = in[i];
    __syncthreads();
    if (i < n) out[i] = tile[blockDim.x - 1 - threadIdx.x];
    __syncthreads();
  }
}
// CHECK-DAG: remark: kernel gridStride(int const*, int*, int): block function

const void* const kInfos[] = {
    __vek::KernelThunk<warpReduce>::info(), __vek::KernelThunk<warpUnderBranch>::info(),
    __vek::KernelThunk<warpHalfMask>::info(), __vek::KernelThunk<voteLoop>::info(),
    __vek::KernelThunk<gridStride>::info(),
    __vek::KernelThunk<uniformLoop>::info(),        __vek::KernelThunk<barrierUnderTid>::info(),
    __vek::KernelThunk<barrierAfterEarlyReturn>::info(), __vek::KernelThunk<barrierUnderLoadedValue>::info(),
    __vek::KernelThunk<recursive>::info(),          __vek::KernelThunk<indirect>::info(),
    __vek::KernelThunk<opaqueBarrier>::info(),      __vek::KernelThunk<unwindAcrossBarrier>::info(),
    __vek::KernelThunk<variableLength>::info(),     __vek::KernelThunk<loopBoundByValue>::info(),
    __vek::KernelThunk<loopBoundConstant>::info(),  __vek::KernelThunk<weakKernel>::info(),
    __vek::KernelThunk<barrierUnderVolatileRead>::info(), __vek::KernelThunk<overAligned>::info()};
