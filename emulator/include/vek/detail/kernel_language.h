// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The kernel language: the work-item's state, __global__ and the other
// qualifiers, threadIdx & co., __syncthreads() and the typed launches. Part
// of vek/vek_runtime.h, which programs include. (vekcc's kernel discovery
// gives __global__, __device__ and __launch_bounds__ other meanings:
// vek/detail/vekcc_prelude.h.)
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_KERNEL_LANGUAGE_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_KERNEL_LANGUAGE_H

#include <stddef.h>
#include <stdint.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "vek/detail/host_api.h"

#if defined(__GNUC__) && defined(__linux__)
// `assert` calls the runtime's entry, which ends the launch of a work-item
// that fails one with vekErrorAssert and is the C library's anywhere else.
extern "C" void __assert_fail(const char* __assertion, const char* __file, unsigned int __line,
                              const char* __function) noexcept __asm__("__vek_assert_fail")
    __attribute__((__noreturn__));
#endif

// Synchronising primitives: no clean-up may duplicate a call into both arms
// of a condition (clang's attribute; other compilers do not move barriers).
#if defined(__clang__)
#define VEK_CONVERGENT __attribute__((convergent))
#else
#define VEK_CONVERGENT
#endif

namespace __vek {

// State of the work-item that runs on this host thread right now. One object
// per work-item; libvek owns the thread-local pointer so kernels in the
// executable and in loaded modules see the same state.
struct WorkItem {
  dim3 tid;   // threadIdx
  dim3 bid;   // blockIdx
  dim3 bdim;  // blockDim
  dim3 gdim;  // gridDim
  void* dynamicShared;
  void* scheduler;  // runtime-private
};

// The (x, y, z) of linear index `n` within `extent`, x fastest: work-items
// within a block, blocks within a grid.
inline dim3 indexIn(uint64_t n, const dim3& extent) {
  const uint64_t xy = uint64_t(extent.x) * extent.y;
  return dim3(static_cast<uint32_t>(n % extent.x), static_cast<uint32_t>((n / extent.x) % extent.y),
              static_cast<uint32_t>(n / xy));
}

}  // namespace __vek

// The pointer is fixed for the whole run of one work-item, hence `const`:
// the compiler may keep it across the kernel body.
VEK_API __vek::WorkItem* __vek_current_item(void) __attribute__((const));
VEK_API VEK_CONVERGENT void __vek_syncthreads(void);
VEK_API uint64_t __vek_wall_clock64(void);
VEK_API void __vek_sleep(unsigned int n);  // sleeps about n microseconds
// For block functions: `bytes` of thread-local scratch, 64-byte aligned,
// kept until the thread's next call.
VEK_API void* __vek_block_scratch(size_t bytes) __attribute__((malloc));
// For block functions: the work-items of a block reached different
// barriers. Ends the launch.
VEK_API void __vek_block_diverged(void) __attribute__((noreturn));

// Qualifiers. Kernels and device variables are found by vekcc, not marked
// for the runtime, so most of them expand to nothing here.
#define __global__ __attribute__((used))
#define __device__
#define __host__
// Static in a function (thread_local there implies it), external at
// namespace scope unless written `static __shared__`. vekcc's block pass
// moves such variables into the running block's shared-memory frame (the
// prelude marks them); `extern __shared__ T name[]` names the launch's
// dynamic shared memory (the block pass points it there).
#define __shared__ thread_local
#define __managed__ __device__
#define __constant__ __device__
#define __launch_bounds__(...)

// threadIdx, blockIdx, blockDim and gridDim are objects rather than macros,
// so records may keep fields of those names (vekLaunchParams::gridDim). Each
// coordinate converts to uint32_t; cast it when passing it to printf.
namespace __vek {
template <int W>
inline const dim3& coord() {
  const WorkItem* i = __vek_current_item();
  return W == 0 ? i->tid : W == 1 ? i->bid : W == 2 ? i->bdim : i->gdim;
}
template <int W>
struct Coord {
  struct X {
    operator uint32_t() const { return coord<W>().x; }
  } x;
  struct Y {
    operator uint32_t() const { return coord<W>().y; }
  } y;
  struct Z {
    operator uint32_t() const { return coord<W>().z; }
  } z;
  operator dim3() const { return coord<W>(); }
};
}  // namespace __vek
inline constexpr __vek::Coord<0> threadIdx{};
inline constexpr __vek::Coord<1> blockIdx{};
inline constexpr __vek::Coord<2> blockDim{};
inline constexpr __vek::Coord<3> gridDim{};
#define __syncthreads() __vek_syncthreads()
#define wall_clock64() __vek_wall_clock64()
#define VEK_DYNAMIC_SHARED(type, name) \
  type* name = reinterpret_cast<type*>(__vek_current_item()->dynamicShared)

namespace __vek {

template <typename... P, typename... A, size_t... I>
inline vekError_t launchGGL(bool ext, void (*kernel)(P...), const dim3& grid, const dim3& block,
                            uint32_t sharedMem, vekStream_t stream, vekEvent_t start, vekEvent_t stop,
                            int flags, std::index_sequence<I...>, A&&... args) {
  std::tuple<std::decay_t<P>...> copies(static_cast<std::decay_t<P>>(std::forward<A>(args))...);
  void* ptrs[sizeof...(P) + 1] = {static_cast<void*>(&std::get<I>(copies))..., nullptr};
  (void)copies;
  const void* handle = reinterpret_cast<const void*>(kernel);
  if (ext) return vekExtLaunchKernel(handle, grid, block, ptrs, sharedMem, stream, start, stop, flags);
  return vekLaunchKernel(handle, grid, block, ptrs, sharedMem, stream);
}

}  // namespace __vek

// Launches `kernel` with a converted copy of each argument.
template <typename... P, typename... A>
inline vekError_t vekLaunchKernelGGL(void (*kernel)(P...), const dim3& grid, const dim3& block,
                                     uint32_t sharedMem, vekStream_t stream, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "kernel argument count mismatch");
  return __vek::launchGGL(false, kernel, grid, block, sharedMem, stream, nullptr, nullptr, 0,
                          std::index_sequence_for<P...>{}, std::forward<A>(args)...);
}

// As vekLaunchKernelGGL, with events that bracket the kernel's execution.
template <typename... P, typename... A>
inline vekError_t vekExtLaunchKernelGGL(void (*kernel)(P...), const dim3& grid, const dim3& block,
                                        uint32_t sharedMem, vekStream_t stream, vekEvent_t startEvent,
                                        vekEvent_t stopEvent, int flags, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "kernel argument count mismatch");
  return __vek::launchGGL(true, kernel, grid, block, sharedMem, stream, startEvent, stopEvent, flags,
                          std::index_sequence_for<P...>{}, std::forward<A>(args)...);
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_KERNEL_LANGUAGE_H
