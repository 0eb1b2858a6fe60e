// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What vekcc's device compiles see before the source (vekcc passes it with
// -include): the public header, then what only vekcc's own compiles use,
// kernel discovery (__VEK_DISCOVERY__) and the block pass
// (__VEK_BLOCK_PASS__). Nobody includes this by hand.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_VEKCC_PRELUDE_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_VEKCC_PRELUDE_H

#include "vek/vek_runtime.h"

#if defined(__VEK_DISCOVERY__)
// Kernels and device variables are told apart by the visibility they get
// here. The patchable entry marks every kernel, also those with internal
// linkage (where visibility is ignored), so vekcc can name them in its
// error.
#undef __global__
#undef __device__
#undef __launch_bounds__
#define __global__ __attribute__((visibility("protected"), used, patchable_function_entry(1, 0)))
#define __device__ __attribute__((visibility("hidden")))
// vekcc reads the bound N back as the distance of the kernel's patchable
// entry from its marker. clang keeps it as an annotation wherever it is
// written, and the block pass lays out the entry from it; other compilers
// read only a bound written after __global__ (`__global__ void
// __launch_bounds__(256) k(...)`), which replaces __global__'s own entry.
#define __launch_bounds__(...) __vek_launch_bounds(__VA_ARGS__, 0)
#if defined(__clang__) && defined(__VEK_BLOCK_PASS__)
#define __vek_launch_bounds(n, ...) __attribute__((annotate("vek.launch_bounds", (n))))
#else
#define __vek_launch_bounds(n, ...) __attribute__((patchable_function_entry((n) + 1, (n))))
#endif
#endif

#if defined(__VEK_BLOCK_PASS__)
// Answered at compile time by vekcc's block pass, which replaces every call:
// the kernel's block function, and why the kernel stays on fibers (null when
// it got a block function). Never defined anywhere.
extern "C" void* __vek_block_of(const void* kernel);
extern "C" const char* __vek_fiber_reason(const void* kernel);
// The bytes of the kernel's static shared-memory frame, as the pass lays it
// out (what its code uses of the file's __shared__ variables).
extern "C" uint32_t __vek_static_shared_of(const void* kernel);

// The pass finds static __shared__ variables by this mark and moves them
// into the running block's shared-memory frame (blockpass/shared_memory/shared_frame.cc).
#if defined(__clang__)
#undef __shared__
#define __shared__ thread_local __attribute__((annotate("vek.shared")))
#endif

namespace __vek {
template <typename... P, void (*F)(P...)>
struct BlockPass<F> {
  static constexpr bool kCompiled = true;
  // Inlined before anything else, so the thunk's call of the answer is
  // direct and the block function can be inlined into it.
  __attribute__((always_inline)) static void (*blockOf())(P...) {
    return reinterpret_cast<void (*)(P...)>(__vek_block_of(reinterpret_cast<const void*>(F)));
  }
  static const char* fiberReason() { return __vek_fiber_reason(reinterpret_cast<const void*>(F)); }
  static uint32_t staticShared(uint32_t) { return __vek_static_shared_of(reinterpret_cast<const void*>(F)); }
};
}  // namespace __vek
#endif

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_VEKCC_PRELUDE_H
