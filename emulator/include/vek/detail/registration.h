// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The device-code registration ABI: the records vekcc's generated code
// hands the runtime at start-up, the entry points it calls, and the thunk
// that fills a kernel's record. Emitted by vekcc; nobody writes it by hand.
// Part of vek/vek_runtime.h, which programs include.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_REGISTRATION_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_REGISTRATION_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>
#include <utility>

#include "vek/detail/abi.h"
#include "vek/detail/host_api.h"
#include "vek/detail/kernel_language.h"

#define VEK_FATBIN_MAGIC 0x4e424656u   /* "VFBN" */
#define VEK_MANIFEST_MAGIC 0x464e4d56u /* "VMNF" */
#define VEK_ABI_VERSION 2u

// Describes how the runtime calls one kernel.
struct __vekKernelInfo {
  uint32_t abiVersion;  // VEK_ABI_VERSION
  uint32_t numArgs;
  const uint32_t* argSizes;     // numArgs entries
  const uint32_t* argOffsets;   // numArgs entries, offsets in the packed argument block
  uint32_t argBlockSize;        // end of the last argument in the packed block
  uint32_t maxThreadsPerBlock;  // 1024 unless the kernel declares launch bounds
  uint32_t staticSharedBytes;   // the static part of the kernel's shared-memory frame
  uint32_t reserved;
  // Runs one work-item: args[i] points to argument i.
  void (*invoke)(void** args);
  // Runs work-items first..last-1 of the current block one after another,
  // with no barrier between them (linear index within the block).
  void (*runRange)(void** args, uint32_t first, uint32_t last);
  // Runs every work-item of the current block, barriers included, as loops
  // over the items (vekcc's block pass). Used only when fiberReason is null.
  __vek::abi::RunBlockFn runBlock;
  // Why the kernel's work-items run on fibers instead; null: runBlock.
  const char* fiberReason;
};

// Fat binary of one object file: the architectures its device code targets.
struct __vekFatBinaryDesc {
  uint32_t magic;    // VEK_FATBIN_MAGIC
  uint32_t version;  // VEK_ABI_VERSION
  uint32_t numArchs;
  uint32_t reserved;
  const char* const* archs;
  const char* sourceFile;
};

// What a loadable image of a code object file exports as `__vek_manifest`.
struct __vekManifestKernel {
  const char* name;  // symbol name (mangled for C++ kernels)
  const void* hostFun;
  __vekKernelInfo info;
};
struct __vekManifestGlobal {
  const char* name;  // symbol name
  void* address;
  size_t size;
};
struct __vekManifest {
  uint32_t magic;    // VEK_MANIFEST_MAGIC
  uint32_t version;  // VEK_ABI_VERSION
  uint32_t numKernels;
  uint32_t numGlobals;
  const __vekManifestKernel* kernels;
  const __vekManifestGlobal* globals;
};

VEK_API void** __vekRegisterFatBinary(const __vekFatBinaryDesc* desc);
VEK_API void __vekRegisterFunction(void** fatbinHandle, const void* hostFun, const char* deviceName,
                                   const __vekKernelInfo* info);
VEK_API void __vekRegisterVar(void** fatbinHandle, void* hostVar, const char* deviceName, size_t size,
                              int flags);
VEK_API void __vekUnregisterFatBinary(void** fatbinHandle);
VEK_API vekError_t __vekPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem,
                                              vekStream_t stream);
VEK_API vekError_t __vekPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem,
                                             vekStream_t* stream);

namespace __vek {

template <typename... P, size_t... I>
inline void invokeKernel(void (*f)(P...), void** args, std::index_sequence<I...>) {
  f(*static_cast<std::remove_reference_t<P>*>(args[I])...);
}

// Used by vekcc's generated code to check that a kernel returns void
// before it is registered: the result type of the kernel with parameters
// P..., and its address as a kernel pointer (null when it does not return
// void, so the check is the only error the compiler reports).
template <typename... P>
struct KernelSignature {
  template <typename R>
  static R result(R (*)(P...));
  template <typename R>
  static constexpr void (*pointer(R (*f)(P...)))(P...) {
    if constexpr (std::is_void<R>::value)
      return f;
    else
      return nullptr;
  }
};
template <typename R, typename... P>
R kernelResult(R (*)(P...));
template <typename R, typename... P>
constexpr void (*kernelPointer(R (*f)(P...)))(P...) {
  return KernelSignature<P...>::pointer(f);
}

// What vekcc's block pass says of kernel F: its block function and why it
// stays on fibers. Compiled without the pass, there is no block function;
// vek/detail/vekcc_prelude.h specialises this for compiles with it.
template <auto F>
struct BlockPass {
  static constexpr bool kCompiled = false;
  static const char* fiberReason() { return "compiled without vekcc's block pass"; }
  // What discovery counted from the source.
  static uint32_t staticShared(uint32_t discovered) { return discovered; }
};

template <auto F>
struct KernelThunk;

template <typename... P, void (*F)(P...)>
struct KernelThunk<F> {
  static constexpr uint32_t kNumArgs = sizeof...(P);
  static constexpr uint32_t kSizes[sizeof...(P) + 1] = {static_cast<uint32_t>(sizeof(P))..., 0};
  static constexpr uint32_t kAligns[sizeof...(P) + 1] = {static_cast<uint32_t>(alignof(P))..., 1};
  struct Layout {
    uint32_t offsets[sizeof...(P) + 1];
    uint32_t end;
  };
  static constexpr Layout layout() {
    Layout l{};
    uint32_t at = 0;
    for (uint32_t i = 0; i < kNumArgs; ++i) {
      at = (at + kAligns[i] - 1) / kAligns[i] * kAligns[i];
      l.offsets[i] = at;
      at += kSizes[i];
    }
    l.end = at;
    return l;
  }
  static constexpr Layout kLayout = layout();

  static void invoke(void** args) { invokeKernel(F, args, std::index_sequence_for<P...>{}); }

  static void runRange(void** args, uint32_t first, uint32_t last) {
    WorkItem* wi = __vek_current_item();
    const uint32_t bx = wi->bdim.x, by = wi->bdim.y;
    const dim3 start = indexIn(first, wi->bdim);
    uint32_t x = start.x, y = start.y, z = start.z;
    for (uint32_t i = first; i < last; ++i) {
      wi->tid = dim3(x, y, z);
      invokeKernel(F, args, std::index_sequence_for<P...>{});
      // A warp primitive made this item the fiber's own: libvek starts the
      // rest of the block on fibers of their own.
      if (wi->scheduler) return;
      if (++x == bx) {
        x = 0;
        if (++y == by) {
          y = 0;
          ++z;
        }
      }
    }
  }

  // The block's work-items as loops, when vekcc's block pass made them.
  static void runBlock(void** args) {
    invokeKernel(BlockPass<F>::blockOf(), args, std::index_sequence_for<P...>{});
  }
  static constexpr void (*blockRunner())(void**) {
    if constexpr (BlockPass<F>::kCompiled)
      return &runBlock;
    else
      return nullptr;
  }
  static constexpr void (*kRunBlock)(void**) = blockRunner();
  static const char* fiberReason() { return BlockPass<F>::fiberReason(); }
  static uint32_t staticShared(uint32_t discovered) { return BlockPass<F>::staticShared(discovered); }

  static const __vekKernelInfo* info(uint32_t maxThreads = 1024, uint32_t staticShared = 0) {
    static const __vekKernelInfo i = {VEK_ABI_VERSION,
                                      kNumArgs,
                                      kSizes,
                                      kLayout.offsets,
                                      kLayout.end,
                                      maxThreads,
                                      KernelThunk::staticShared(staticShared),
                                      0,
                                      &invoke,
                                      &runRange,
                                      kRunBlock,
                                      fiberReason()};
    return &i;
  }
};

}  // namespace __vek

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_REGISTRATION_H
