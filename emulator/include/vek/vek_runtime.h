// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The vek runtime's one public header: host API, records, enumerators, error
// codes, the device-code registration ABI emitted by vekcc, and the kernel
// language (__global__, threadIdx, __syncthreads, ...). C++17.
#ifndef VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H
#define VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "detail/abi.h"

#define VEK_RUNTIME_VERSION 10000 /* 1.0.0 */

#if defined(__GNUC__)
#define VEK_API extern "C" __attribute__((visibility("default")))
#else
#define VEK_API extern "C"
#endif

// ---------------------------------------------------------------------------
// Error codes. The values are part of the interface (programs compare with
// them) and follow the numbering GPU runtimes traditionally use.
typedef enum vekError_t {
  vekSuccess = 0,
  vekErrorInvalidValue = 1,
  vekErrorOutOfMemory = 2,
  vekErrorNotInitialized = 3,
  vekErrorDeinitialized = 4,
  vekErrorInvalidConfiguration = 9,
  vekErrorInvalidSymbol = 13,
  vekErrorInvalidDevicePointer = 17,
  vekErrorInvalidMemcpyDirection = 21,
  vekErrorMissingConfiguration = 52,
  vekErrorInvalidDeviceFunction = 98,
  vekErrorNoDevice = 100,
  vekErrorInvalidDevice = 101,
  vekErrorInvalidImage = 200,
  vekErrorInvalidContext = 201,
  vekErrorNoBinaryForGpu = 209,
  vekErrorInvalidKernelFile = 218,
  vekErrorInvalidSource = 300,
  vekErrorFileNotFound = 301,
  vekErrorSharedObjectSymbolNotFound = 302,
  vekErrorSharedObjectInitFailed = 303,
  vekErrorOperatingSystem = 304,
  vekErrorInvalidHandle = 400,
  vekErrorInvalidResourceHandle = 400,
  vekErrorIllegalState = 401,
  vekErrorNotFound = 500,
  vekErrorNotReady = 600,
  vekErrorIllegalAddress = 700,
  vekErrorLaunchOutOfResources = 701,
  vekErrorLaunchTimeOut = 702,
  vekErrorPeerAccessAlreadyEnabled = 704,
  vekErrorPeerAccessNotEnabled = 705,
  vekErrorSetOnActiveProcess = 708,
  vekErrorContextIsDestroyed = 709,
  vekErrorAssert = 710,
  vekErrorLaunchFailure = 719,
  vekErrorNotSupported = 801,
  vekErrorUnknown = 999
} vekError_t;

// ---------------------------------------------------------------------------
// Handles.
typedef int vekDevice_t;
typedef struct ivekCtx_t* vekCtx_t;
typedef struct ivekStream_t* vekStream_t;
typedef struct ivekEvent_t* vekEvent_t;
typedef struct ivekModule_t* vekModule_t;
typedef struct ivekModuleSymbol_t* vekFunction_t;
typedef void* vekDeviceptr_t;

struct dim3 {
  uint32_t x, y, z;
  constexpr dim3(uint32_t vx = 1, uint32_t vy = 1, uint32_t vz = 1) : x(vx), y(vy), z(vz) {}
};

// ---------------------------------------------------------------------------
// Enumerators.
typedef enum vekMemcpyKind {
  vekMemcpyHostToHost = 0,
  vekMemcpyHostToDevice = 1,
  vekMemcpyDeviceToHost = 2,
  vekMemcpyDeviceToDevice = 3,
  vekMemcpyDefault = 4
} vekMemcpyKind;

typedef enum vekDeviceAttribute_t {
  vekDeviceAttributeMaxThreadsPerBlock = 1,
  vekDeviceAttributeMaxBlockDimX = 2,
  vekDeviceAttributeMaxBlockDimY = 3,
  vekDeviceAttributeMaxBlockDimZ = 4,
  vekDeviceAttributeMaxGridDimX = 5,
  vekDeviceAttributeMaxGridDimY = 6,
  vekDeviceAttributeMaxGridDimZ = 7,
  vekDeviceAttributeMaxSharedMemoryPerBlock = 8,
  vekDeviceAttributeTotalConstantMemory = 9,
  vekDeviceAttributeWarpSize = 10,
  vekDeviceAttributeClockRate = 13,
  vekDeviceAttributeMultiprocessorCount = 16,
  vekDeviceAttributeComputeMode = 20,
  vekDeviceAttributeConcurrentKernels = 21,
  vekDeviceAttributePciBusId = 22,
  vekDeviceAttributePciDeviceId = 23,
  vekDeviceAttributeManagedMemory = 24,
  vekDeviceAttributePciDomainId = 25,
  vekDeviceAttributeMemoryBusWidth = 26,
  vekDeviceAttributeMemoryClockRate = 27,
  vekDeviceAttributeComputeCapabilityMajor = 28,
  vekDeviceAttributeComputeCapabilityMinor = 29,
  vekDeviceAttributeMaxThreadsPerMultiProcessor = 30,
  vekDeviceAttributeL2CacheSize = 31,
  vekDeviceAttributeWallClockRate = 10017
} vekDeviceAttribute_t;

enum {
  vekEventDefault = 0,
  vekEventBlockingSync = 1,
  vekEventDisableTiming = 2,
  vekEventInterprocess = 4
};

enum { vekStreamDefault = 0, vekStreamNonBlocking = 1 };

typedef enum vekFuncAttribute {
  vekFuncAttributeMaxDynamicSharedMemorySize = 8,
  vekFuncAttributePreferredSharedMemoryCarveout = 9,
  vekFuncAttributeMax = 10
} vekFuncAttribute;

typedef enum vekSharedMemConfig {
  vekSharedMemBankSizeDefault = 0,
  vekSharedMemBankSizeFourByte = 1,
  vekSharedMemBankSizeEightByte = 2
} vekSharedMemConfig;

// Markers of the extra-argument block of vekModuleLaunchKernel.
#define VEK_LAUNCH_PARAM_BUFFER_POINTER ((void*)0x01)
#define VEK_LAUNCH_PARAM_BUFFER_SIZE ((void*)0x02)
#define VEK_LAUNCH_PARAM_END ((void*)0x03)

// ---------------------------------------------------------------------------
// Records.
typedef struct vekDeviceProp_t {
  char name[256];
  char archName[256];
  size_t totalGlobalMem;
  size_t sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int clockRate;           // kHz
  int wallClockRate;       // kHz of the constant-rate counter
  int memoryClockRate;     // kHz
  int memoryBusWidth;      // bits
  size_t totalConstMem;
  int major;
  int minor;
  int multiProcessorCount;
  int l2CacheSize;
  int maxThreadsPerMultiProcessor;
  int computeMode;
  int concurrentKernels;
  int pciDomainID;
  int pciBusID;
  int pciDeviceID;
  size_t maxSharedMemoryPerMultiProcessor;
  int isMultiGpuBoard;
  int canMapHostMemory;
  int integrated;
  int managedMemory;
  int concurrentManagedAccess;
  int reserved[63];
} vekDeviceProp_t;

typedef struct vekFuncAttributes {
  int binaryVersion;
  int cacheModeCA;
  size_t constSizeBytes;
  size_t localSizeBytes;
  int maxDynamicSharedSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int preferredShmemCarveout;
  int ptxVersion;
  size_t sharedSizeBytes;
} vekFuncAttributes;

typedef struct vekLaunchParams {
  const void* func;   // host-side handle of the kernel
  dim3 gridDim;
  dim3 blockDim;
  void** args;        // one pointer per kernel argument
  size_t sharedMem;   // dynamic shared memory bytes
  vekStream_t stream; // also selects the device
} vekLaunchParams;

static_assert(sizeof(vekLaunchParams) == 56, "vekLaunchParams is a 56-byte record");
static_assert(offsetof(vekLaunchParams, gridDim) == 8, "layout");
static_assert(offsetof(vekLaunchParams, blockDim) == 20, "layout");
static_assert(offsetof(vekLaunchParams, args) == 32, "layout");
static_assert(offsetof(vekLaunchParams, sharedMem) == 40, "layout");
static_assert(offsetof(vekLaunchParams, stream) == 48, "layout");

// ---------------------------------------------------------------------------
// Host API.
VEK_API vekError_t vekInit(unsigned int flags);
VEK_API vekError_t vekDriverGetVersion(int* version);
VEK_API vekError_t vekRuntimeGetVersion(int* version);
VEK_API const char* vekGetErrorString(vekError_t error);
VEK_API const char* vekGetErrorName(vekError_t error);
VEK_API vekError_t vekGetLastError(void);
VEK_API vekError_t vekPeekAtLastError(void);

// Devices and contexts.
VEK_API vekError_t vekGetDeviceCount(int* count);
VEK_API vekError_t vekSetDevice(int device);
VEK_API vekError_t vekGetDevice(int* device);
VEK_API vekError_t vekDeviceGet(vekDevice_t* device, int ordinal);
VEK_API vekError_t vekGetDevicePropertiesR0600(vekDeviceProp_t* prop, int device);
#define vekGetDeviceProperties vekGetDevicePropertiesR0600
VEK_API vekError_t vekDeviceGetAttribute(int* value, vekDeviceAttribute_t attr, int device);
VEK_API vekError_t vekDeviceSynchronize(void);
VEK_API vekError_t vekDeviceReset(void);
VEK_API vekError_t vekCtxCreate(vekCtx_t* ctx, unsigned int flags, vekDevice_t device);
VEK_API vekError_t vekCtxDestroy(vekCtx_t ctx);
VEK_API vekError_t vekCtxGetCurrent(vekCtx_t* ctx);
VEK_API vekError_t vekCtxSetCurrent(vekCtx_t ctx);
VEK_API vekError_t vekCtxGetDevice(vekDevice_t* device);

// Memory. Device memory is addressed by plain pointers.
VEK_API vekError_t vekMalloc(void** ptr, size_t size);
VEK_API vekError_t vekFree(void* ptr);
VEK_API vekError_t vekMemset(void* dst, int value, size_t sizeBytes);
VEK_API vekError_t vekMemsetAsync(void* dst, int value, size_t sizeBytes, vekStream_t stream);
VEK_API vekError_t vekMemcpy(void* dst, const void* src, size_t sizeBytes, vekMemcpyKind kind);
VEK_API vekError_t vekMemcpyAsync(void* dst, const void* src, size_t sizeBytes, vekMemcpyKind kind,
                                  vekStream_t stream);
VEK_API vekError_t vekMemcpyHtoD(vekDeviceptr_t dst, const void* src, size_t sizeBytes);
VEK_API vekError_t vekMemcpyDtoH(void* dst, vekDeviceptr_t src, size_t sizeBytes);
VEK_API vekError_t vekMemcpyDtoD(vekDeviceptr_t dst, vekDeviceptr_t src, size_t sizeBytes);
VEK_API vekError_t vekMemGetInfo(size_t* freeBytes, size_t* totalBytes);

// Streams and events.
VEK_API vekError_t vekStreamCreate(vekStream_t* stream);
VEK_API vekError_t vekStreamCreateWithFlags(vekStream_t* stream, unsigned int flags);
VEK_API vekError_t vekStreamSynchronize(vekStream_t stream);
VEK_API vekError_t vekStreamQuery(vekStream_t stream);
VEK_API vekError_t vekStreamWaitEvent(vekStream_t stream, vekEvent_t event, unsigned int flags);
VEK_API vekError_t vekStreamDestroy(vekStream_t stream);
VEK_API vekError_t vekEventCreate(vekEvent_t* event);
VEK_API vekError_t vekEventCreateWithFlags(vekEvent_t* event, unsigned int flags);
VEK_API vekError_t vekEventRecord(vekEvent_t event, vekStream_t stream);
VEK_API vekError_t vekEventSynchronize(vekEvent_t event);
VEK_API vekError_t vekEventQuery(vekEvent_t event);
VEK_API vekError_t vekEventElapsedTime(float* ms, vekEvent_t start, vekEvent_t stop);
VEK_API vekError_t vekEventDestroy(vekEvent_t event);

// Modules (code object files).
VEK_API vekError_t vekModuleLoad(vekModule_t* module, const char* fname);
VEK_API vekError_t vekModuleLoadData(vekModule_t* module, const void* image, size_t size);
VEK_API vekError_t vekModuleUnload(vekModule_t module);
VEK_API vekError_t vekModuleGetFunction(vekFunction_t* function, vekModule_t module, const char* kname);
VEK_API vekError_t vekModuleGetGlobal(vekDeviceptr_t* dptr, size_t* bytes, vekModule_t module,
                                      const char* name);
VEK_API vekError_t vekModuleLaunchKernel(vekFunction_t f, unsigned int gridDimX, unsigned int gridDimY,
                                         unsigned int gridDimZ, unsigned int blockDimX,
                                         unsigned int blockDimY, unsigned int blockDimZ,
                                         unsigned int sharedMemBytes, vekStream_t stream,
                                         void** kernelParams, void** extra);
VEK_API vekError_t vekModuleFuncGetAttributes(vekFuncAttributes* attr, vekFunction_t f);

// Launches. A kernel's host-side handle is the address of its host function.
VEK_API vekError_t vekLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                   size_t sharedMemBytes, vekStream_t stream);
VEK_API vekError_t vekExtLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                      size_t sharedMemBytes, vekStream_t stream, vekEvent_t startEvent,
                                      vekEvent_t stopEvent, int flags);
VEK_API vekError_t vekExtLaunchMultiKernelMultiDevice(vekLaunchParams* launchParamsList, int numDevices,
                                                      unsigned int flags);

// Kernel attributes.
VEK_API vekError_t vekFuncGetAttributes(vekFuncAttributes* attr, const void* func);
VEK_API vekError_t vekFuncSetAttribute(const void* func, vekFuncAttribute attr, int value);
VEK_API vekError_t vekFuncSetSharedMemConfig(const void* func, vekSharedMemConfig config);

// C++ conveniences: typed pointers, as GPU runtimes offer them.
template <typename T>
inline vekError_t vekMalloc(T** ptr, size_t size) {
  return vekMalloc(reinterpret_cast<void**>(ptr), size);
}

// ---------------------------------------------------------------------------
// Device-code registration ABI. Emitted by vekcc; nobody writes it by hand.

#define VEK_FATBIN_MAGIC 0x4e424656u   /* "VFBN" */
#define VEK_MANIFEST_MAGIC 0x464e4d56u /* "VMNF" */
#define VEK_ABI_VERSION 2u

// Describes how the runtime calls one kernel.
struct __vekKernelInfo {
  uint32_t abiVersion;           // VEK_ABI_VERSION
  uint32_t numArgs;
  const uint32_t* argSizes;      // numArgs entries
  const uint32_t* argOffsets;    // numArgs entries, offsets in the packed argument block
  uint32_t argBlockSize;         // end of the last argument in the packed block
  uint32_t maxThreadsPerBlock;   // 1024 unless the kernel declares launch bounds
  uint32_t staticSharedBytes;    // __shared__ storage the kernel declares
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
  uint32_t magic;      // VEK_FATBIN_MAGIC
  uint32_t version;    // VEK_ABI_VERSION
  uint32_t numArchs;
  uint32_t reserved;
  const char* const* archs;
  const char* sourceFile;
};

// What a loadable image of a code object file exports as `__vek_manifest`.
struct __vekManifestKernel {
  const char* name;      // symbol name (mangled for C++ kernels)
  const void* hostFun;
  __vekKernelInfo info;
};
struct __vekManifestGlobal {
  const char* name;      // symbol name
  void* address;
  size_t size;
};
struct __vekManifest {
  uint32_t magic;        // VEK_MANIFEST_MAGIC
  uint32_t version;      // VEK_ABI_VERSION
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

// ---------------------------------------------------------------------------
// Kernel language.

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
VEK_API void __vek_syncthreads(void);
VEK_API uint64_t __vek_wall_clock64(void);
VEK_API void __vek_sleep(unsigned int n);  // sleeps about n microseconds
// For block functions: `bytes` of thread-local scratch, 64-byte aligned,
// kept until the thread's next call.
VEK_API void* __vek_block_scratch(size_t bytes) __attribute__((malloc));
// For block functions: the work-items of a block reached different
// barriers. Ends the launch.
VEK_API void __vek_block_diverged(void) __attribute__((noreturn));

#if defined(__VEK_BLOCK_PASS__)
// Answered at compile time by vekcc's block pass, which replaces every call:
// the kernel's block function, and why the kernel stays on fibers (null when
// it got a block function). Never defined anywhere.
extern "C" void* __vek_block_of(const void* kernel);
extern "C" const char* __vek_fiber_reason(const void* kernel);
#endif

#if defined(__VEK_DISCOVERY__)
// vekcc's discovery pass: kernels and device variables are told apart by
// the visibility they get here. The patchable entry marks every kernel, also
// those with internal linkage (where visibility is ignored), so vekcc can
// name them in its error.
#define __global__ __attribute__((visibility("protected"), used, patchable_function_entry(1, 0)))
#define __device__ __attribute__((visibility("hidden")))
// The bound moves the kernel's patchable entry N bytes past the marker, so
// vekcc reads N back; written after __global__ (as in `__global__ void
// __launch_bounds__(256) k(...)`), it replaces __global__'s own entry.
#define __launch_bounds__(...) __vek_launch_bounds(__VA_ARGS__, 0)
#define __vek_launch_bounds(n, ...) __attribute__((patchable_function_entry((n) + 1, (n))))
#else
#define __global__ __attribute__((used))
#define __device__
#endif
#define __host__
#define __shared__ static thread_local
#define __managed__ __device__
#define __constant__ __device__
#if !defined(__VEK_DISCOVERY__)
#define __launch_bounds__(...)
#endif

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
#define VEK_DYNAMIC_SHARED(type, name) type* name = reinterpret_cast<type*>(__vek_current_item()->dynamicShared)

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
      if (++x == bx) {
        x = 0;
        if (++y == by) {
          y = 0;
          ++z;
        }
      }
    }
  }

#if defined(__VEK_BLOCK_PASS__)
  static void runBlock(void** args) {
    using Fn = void (*)(P...);
    invokeKernel(reinterpret_cast<Fn>(__vek_block_of(reinterpret_cast<const void*>(F))), args,
                 std::index_sequence_for<P...>{});
  }
  static constexpr void (*kRunBlock)(void**) = &runBlock;
  static const char* fiberReason() { return __vek_fiber_reason(reinterpret_cast<const void*>(F)); }
#else
  static constexpr void (*kRunBlock)(void**) = nullptr;
  static const char* fiberReason() { return "compiled without vekcc's block pass"; }
#endif

  static const __vekKernelInfo* info(uint32_t maxThreads = 1024, uint32_t staticShared = 0) {
    static const __vekKernelInfo i = {VEK_ABI_VERSION, kNumArgs, kSizes, kLayout.offsets, kLayout.end,
                                      maxThreads, staticShared, 0, &invoke, &runRange, kRunBlock,
                                      fiberReason()};
    return &i;
  }
};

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

#endif  // VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H
