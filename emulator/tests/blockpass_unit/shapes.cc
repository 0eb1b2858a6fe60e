// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The optimised code of block functions: compiled with the block pass at
// -O2 without the access checks and checked with FileCheck (CHECK lines
// below; checked code is in checks.cc). The kernels are
// registered the way vekcc's generated code does, so the thunks exist.
#include <vek/vek_runtime.h>

// Values live across the barrier are recomputed, not kept in scratch; the
// item loops store tid for code the pass did not see (once per row: both
// regions are straight code) and vectorise; no barrier is left.
__global__ void reverse(int* src, int* dst, int count) {
  VEK_DYNAMIC_SHARED(int, s);
  const int t = threadIdx.x;
  const size_t base = static_cast<size_t>(blockIdx.x) * count;
  s[t] = src[base + t];
  __syncthreads();
  dst[base + t] = s[count - 1 - t];
}
// CHECK-LABEL: define {{.*}}KernelThunk{{.*}}reverse{{.*}}runBlock
// CHECK-NOT: __vek_block_scratch
// CHECK-NOT: __vek_syncthreads
// CHECK: store volatile i32
// CHECK-NOT: __vek_block_scratch
// CHECK-NOT: __vek_syncthreads
// CHECK: store <{{[0-9]+}} x i32>
// CHECK-NOT: __vek_block_scratch
// CHECK-NOT: __vek_syncthreads
// CHECK: store <{{[0-9]+}} x i32>
// CHECK-NOT: __vek_block_scratch
// CHECK-NOT: __vek_syncthreads
// CHECK: {{^}}}

// A per-item value (loaded from memory) that crosses a barrier lives in
// scratch; the tree's stride is block-wide and needs none of it. The loop
// over the levels runs once per block: no item checks where the next
// region starts.
__global__ void treeSum(const int* in, int* out) {
  __shared__ int sd[256];
  const unsigned t = threadIdx.x;
  const int mine = in[blockIdx.x * blockDim.x + t];
  sd[t] = mine;
  __syncthreads();
  for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
    if (t < s) sd[t] += sd[t + s];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = sd[0] - mine;
}
// CHECK-LABEL: define {{.*}}KernelThunk{{.*}}treeSum{{.*}}runBlock
// CHECK-NOT: __vek_syncthreads
// CHECK: call {{.*}}@__vek_block_scratch(i64
// CHECK-NOT: __vek_syncthreads
// CHECK-NOT: __vek_block_diverged
// CHECK: {{^}}}

// Each level is a loop of its own over its s items; in dynamic shared
// memory (the halves of a level get a run-time overlap check) it vectorises.
__global__ void treeSumDynamic(const unsigned* in, unsigned* out) {
  VEK_DYNAMIC_SHARED(unsigned, sd);
  const unsigned t = threadIdx.x;
  sd[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
    if (t < s) sd[t] += sd[t + s];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = sd[0];
}
// CHECK-LABEL: define {{.*}}KernelThunk{{.*}}treeSumDynamic{{.*}}runBlock
// CHECK-NOT: __vek_block_diverged
// CHECK: add <{{[0-9]+}} x i32>
// CHECK-NOT: __vek_block_diverged
// CHECK: {{^}}}

// Without barriers: one item loop around the inlined body, no scratch.
__global__ void square(float* out, const float* in, size_t n) {
  const size_t i = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) out[i] = in[i] * in[i];
}
// CHECK-LABEL: define {{.*}}KernelThunk{{.*}}square{{.*}}runBlock
// CHECK-NOT: call {{.*}}@_Z6square
// CHECK-NOT: __vek_block_scratch
// CHECK-NOT: __vek_block_diverged
// CHECK: fmul float
// CHECK: {{^}}}

const void* const kInfos[] = {__vek::KernelThunk<reverse>::info(), __vek::KernelThunk<treeSum>::info(),
                              __vek::KernelThunk<treeSumDynamic>::info(), __vek::KernelThunk<square>::info()};
