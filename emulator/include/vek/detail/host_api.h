// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The host API: error codes, handles, enumerators, records and the runtime's
// entry points. Part of vek/vek_runtime.h, which programs include.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_HOST_API_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_HOST_API_H

#include <stddef.h>
#include <stdint.h>

// Declares the C-linkage interface through which a host program drives the runtime, plus inline
// C++ wrappers that only adjust pointer types. Except for the two functions that return an error's
// text, entry points return a vekError_t and deliver results through pointer parameters. A program
// obtains opaque handles for streams, events, contexts and modules and passes them back to later
// calls. Work is described by a kernel handle, grid and block sizes, an argument array, dynamic
// shared memory and a stream, given either as parameters or as a vekLaunchParams record.
// Enumerator values, record layouts and function signatures together form the binary interface, so
// changing them breaks programs already compiled against them.
#define VEK_RUNTIME_VERSION 10000 /* 1.0.0 */

#if defined(__GNUC__)
// C linkage keeps the symbol names unmangled, so two VEK_API functions cannot share a name and
// differ only in parameters; the typed overloads at the end can, because they are templates with
// C++ linkage. Default visibility keeps the symbols exported even when the library is built with
// hidden visibility.
#define VEK_API extern "C" __attribute__((visibility("default")))
#else
#define VEK_API extern "C"
#endif

// ---------------------------------------------------------------------------
// Error codes. The values are part of the interface (programs compare with
// them) and follow the numbering GPU runtimes traditionally use.
typedef enum vekError_t {
  // Success is zero, so a plain truth test on the result detects failure. Every value is spelled
  // out, which lets an enumerator be added in a gap without shifting those after it.
  vekSuccess = 0,
  vekErrorInvalidValue = 1,
  vekErrorOutOfMemory = 2,
  vekErrorNotInitialized = 3,
  vekErrorDeinitialized = 4,
  vekErrorInvalidConfiguration = 9,
  vekErrorInvalidPitchValue = 12,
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
  // Shares the value 400 with vekErrorInvalidHandle. A switch that lists both as cases does not
  // compile, and nothing that starts from the number can tell the two names apart.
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
  vekErrorHostMemoryAlreadyRegistered = 712,
  vekErrorHostMemoryNotRegistered = 713,
  vekErrorLaunchFailure = 719,
  vekErrorNotPermitted = 800,
  vekErrorNotSupported = 801,
  vekErrorUnknown = 999
} vekError_t;

// ---------------------------------------------------------------------------
// Handles.
typedef int vekDevice_t;
// Handles point to distinct struct types that this header leaves incomplete, so a program can
// store and pass them but not look inside, and the compiler rejects a stream where an event is
// expected. vekDevice_t lacks that protection: it is a plain int.
typedef struct ivekCtx_t* vekCtx_t;
typedef struct ivekStream_t* vekStream_t;
typedef struct ivekEvent_t* vekEvent_t;
typedef struct ivekModule_t* vekModule_t;
typedef struct ivekModuleSymbol_t* vekFunction_t;
// Being void*, this accepts any non-const object pointer without a cast. A pointer to const does
// not convert, even where the parameter is only a source, as in vekMemcpyDtoH.
typedef void* vekDeviceptr_t;

// The constructor is implicit and missing dimensions become 1, so a launch can take a bare
// integer: 4 turns into {4, 1, 1}. Components are unsigned, so a negative int wraps: -1 becomes
// 4294967295. The three fields take 12 bytes, which the layout checks on vekLaunchParams rely on.
struct dim3 {
  uint32_t x, y, z;
  constexpr dim3(uint32_t vx = 1, uint32_t vy = 1, uint32_t vz = 1) : x(vx), y(vy), z(vz) {}
};

// ---------------------------------------------------------------------------
// Enumerators.
typedef enum vekMemcpyKind {
  // The first four values read as two bits: 1 marks a device destination and 2 a device source, so
  // device to device is 3. vekMemcpyDefault lies outside that scheme and names no direction.
  vekMemcpyHostToHost = 0,
  vekMemcpyHostToDevice = 1,
  vekMemcpyDeviceToHost = 2,
  vekMemcpyDeviceToDevice = 3,
  vekMemcpyDefault = 4
} vekMemcpyKind;

// Selects the one value vekDeviceGetAttribute returns. That value is an int, while vekDeviceProp_t
// holds its memory sizes as size_t, so only the record can express sizes above 2147483647.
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
  // Far outside the run of small values, so a table indexed directly by attribute would need 10018
  // slots.
  vekDeviceAttributeWallClockRate = 10017
} vekDeviceAttribute_t;

// The nonzero values are separate bits and combine with |: blocking sync with timing disabled is 1
// | 2 = 3. The enum is unnamed and unscoped, so the result converts to the unsigned flags
// parameter without a cast.
enum { vekEventDefault = 0, vekEventBlockingSync = 1, vekEventDisableTiming = 2, vekEventInterprocess = 4 };

enum { vekStreamDefault = 0, vekStreamNonBlocking = 1 };

typedef enum vekFuncAttribute {
  vekFuncAttributeMaxDynamicSharedMemorySize = 8,
  vekFuncAttributePreferredSharedMemoryCarveout = 9,
  // One past the last attribute above it, so it serves as an upper bound and not as a selectable
  // attribute.
  vekFuncAttributeMax = 10
} vekFuncAttribute;

// These are codes, not widths: the eight-byte setting has the value 2.
typedef enum vekSharedMemConfig {
  vekSharedMemBankSizeDefault = 0,
  vekSharedMemBankSizeFourByte = 1,
  vekSharedMemBankSizeEightByte = 2
} vekSharedMemConfig;

// Markers of the extra-argument block of vekModuleLaunchKernel.
#define VEK_LAUNCH_PARAM_BUFFER_POINTER ((void*)0x01)
// The markers are the integers 1 to 3 cast to pointers so that they fit in a void** array next to
// real pointers. They are compared by value and must not be dereferenced.
#define VEK_LAUNCH_PARAM_BUFFER_SIZE ((void*)0x02)
#define VEK_LAUNCH_PARAM_END ((void*)0x03)

// ---------------------------------------------------------------------------
// Records.
typedef struct vekDeviceProp_t {
  // The names are stored in the record itself, so the caller has no separate string to free or
  // keep alive. Each array holds at most 255 characters and a terminator.
  char name[256];
  char archName[256];
  size_t totalGlobalMem;
  size_t sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  int maxThreadsPerBlock;
  // Per-axis limits, in x, y, z order. maxThreadsPerBlock is a separate field because a block's
  // item count is the product of its three dimensions, which can be too large even when each axis
  // fits.
  int maxThreadsDim[3];
  int maxGridSize[3];
  int clockRate;        // kHz
  // A rate in kHz is also ticks per millisecond, so dividing a tick difference by it gives
  // milliseconds: 250000 ticks at 100000 kHz are 2.5 ms.
  int wallClockRate;    // kHz of the constant-rate counter
  int memoryClockRate;  // kHz
  int memoryBusWidth;   // bits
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
  // Fills out the record: with an 8-byte size_t it starts at byte 660 and its 252 bytes end at
  // 912, a multiple of 8, so no tail padding follows. A new int placed before it keeps the size if
  // the array shrinks to 62. A new size_t costs three elements, because it must first be aligned
  // to 664.
  int reserved[63];
} vekDeviceProp_t;

// Filled for both kinds of kernel handle, by vekFuncGetAttributes and vekModuleFuncGetAttributes,
// so a layout change affects both calls.
typedef struct vekFuncAttributes {
  int binaryVersion;
  int cacheModeCA;
  size_t constSizeBytes;
  size_t localSizeBytes;
  // An int, whereas vekLaunchKernel takes its dynamic shared memory as size_t; comparing the two
  // mixes signed and unsigned operands.
  int maxDynamicSharedSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int preferredShmemCarveout;
  int ptxVersion;
  size_t sharedSizeBytes;
} vekFuncAttributes;

// Carries the same six values as vekLaunchKernel, in the same order, so that several launches can
// be passed as one array. It has no destructor and owns nothing: func, args and stream are
// borrowed pointers.
typedef struct vekLaunchParams {
  const void* func;  // host-side handle of the kernel
  dim3 gridDim;
  dim3 blockDim;
  // Each entry points at an argument's value, even when that argument is itself a pointer. For a
  // kernel taking (float* a, int n) the array is {&a, &n}; putting a there directly would make the
  // buffer's contents be read as the pointer.
  void** args;         // one pointer per kernel argument
  size_t sharedMem;    // dynamic shared memory bytes
  vekStream_t stream;  // also selects the device
} vekLaunchParams;

// The sum is 8 + 12 + 12 + 8 + 8 + 8 = 56, which holds only with 8-byte pointers and size_t. A
// 32-bit target therefore stops here at compile time instead of exchanging records of another
// shape.
static_assert(sizeof(vekLaunchParams) == 56, "vekLaunchParams is a 56-byte record");
static_assert(offsetof(vekLaunchParams, gridDim) == 8, "layout");
static_assert(offsetof(vekLaunchParams, blockDim) == 20, "layout");
// The two dim3 fields end at 20 + 12 = 32, already a multiple of 8, so args follows without
// padding. Widening or reordering a dimension field would trip these checks.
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
// Source code uses the plain name while the compiled program refers to the suffixed symbol. The
// macro replaces every later use of that identifier, but not text in a string, so a symbol lookup
// by name needs the suffixed spelling.
#define vekGetDeviceProperties vekGetDevicePropertiesR0600
VEK_API vekError_t vekDeviceGetAttribute(int* value, vekDeviceAttribute_t attr, int device);
VEK_API vekError_t vekDeviceSynchronize(void);
VEK_API vekError_t vekDeviceReset(void);
VEK_API vekError_t vekCtxCreate(vekCtx_t* ctx, unsigned int flags, vekDevice_t device);
VEK_API vekError_t vekCtxDestroy(vekCtx_t ctx);
VEK_API vekError_t vekCtxGetCurrent(vekCtx_t* ctx);
VEK_API vekError_t vekCtxSetCurrent(vekCtx_t ctx);
// Takes no context argument: the question is about the current context, so the answer depends on
// earlier calls.
VEK_API vekError_t vekCtxGetDevice(vekDevice_t* device);

// Memory. Device memory is addressed by plain pointers.
VEK_API vekError_t vekMalloc(void** ptr, size_t size);
VEK_API vekError_t vekFree(void* ptr);
// sizeBytes counts bytes, not elements: 100 floats need 400.
VEK_API vekError_t vekMemset(void* dst, int value, size_t sizeBytes);
VEK_API vekError_t vekMemsetAsync(void* dst, int value, size_t sizeBytes, vekStream_t stream);
VEK_API vekError_t vekMemcpy(void* dst, const void* src, size_t sizeBytes, vekMemcpyKind kind);
// The stream has no default here, unlike in the asynchronous symbol copies further down, so the
// caller has to name one, even if it is null.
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
// The float result has 24 significant bits, so beyond 16777216 ms, a little over four and a half
// hours, it can no longer represent every whole millisecond.
VEK_API vekError_t vekEventElapsedTime(float* ms, vekEvent_t start, vekEvent_t stop);
VEK_API vekError_t vekEventDestroy(vekEvent_t event);

// Modules (code object files).
VEK_API vekError_t vekModuleLoad(vekModule_t* module, const char* fname);
// The length travels beside the pointer, so the image can be bounds-checked without first
// believing sizes written inside it.
VEK_API vekError_t vekModuleLoadData(vekModule_t* module, const void* image, size_t size);
VEK_API vekError_t vekModuleUnload(vekModule_t module);
// The handle obtained here belongs with vekModuleLaunchKernel and vekModuleFuncGetAttributes. It
// also converts silently to const void*, so the compiler does not object if it is passed to
// vekLaunchKernel, which expects the address of a host function.
VEK_API vekError_t vekModuleGetFunction(vekFunction_t* function, vekModule_t module, const char* kname);
VEK_API vekError_t vekModuleGetGlobal(vekDeviceptr_t* dptr, size_t* bytes, vekModule_t module,
                                      const char* name);
// Sizes are separate unsigned ints here, and sharedMemBytes is narrower than the size_t of
// vekLaunchKernel: a 64-bit count of 4294967312 would arrive as 16. Arguments have two routes,
// kernelParams or the marker block in extra.
VEK_API vekError_t vekModuleLaunchKernel(vekFunction_t f, unsigned int gridDimX, unsigned int gridDimY,
                                         unsigned int gridDimZ, unsigned int blockDimX,
                                         unsigned int blockDimY, unsigned int blockDimZ,
                                         unsigned int sharedMemBytes, vekStream_t stream, void** kernelParams,
                                         void** extra);
VEK_API vekError_t vekModuleFuncGetAttributes(vekFuncAttributes* attr, vekFunction_t f);

// Launches. A kernel's host-side handle is the address of its host function.
VEK_API vekError_t vekLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                   size_t sharedMemBytes, vekStream_t stream);
VEK_API vekError_t vekExtLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                      size_t sharedMemBytes, vekStream_t stream, vekEvent_t startEvent,
                                      vekEvent_t stopEvent, int flags);
// There is no device parameter because each record's stream selects the device for its own launch.
VEK_API vekError_t vekExtLaunchMultiKernelMultiDevice(vekLaunchParams* launchParamsList, int numDevices,
                                                      unsigned int flags);

// Kernel attributes.
VEK_API vekError_t vekFuncGetAttributes(vekFuncAttributes* attr, const void* func);
VEK_API vekError_t vekFuncSetAttribute(const void* func, vekFuncAttribute attr, int value);
VEK_API vekError_t vekFuncSetSharedMemConfig(const void* func, vekSharedMemConfig config);

// ---------------------------------------------------------------------------
// Device variables as symbols: the address of a __device__, __constant__ or
// __managed__ variable of the executable, or a module global's address from
// vekModuleGetGlobal while its module is loaded. No overloads take the
// variable itself: one for `const T&` would also take `&var` and copy to the
// temporary pointer.
#define VEK_SYMBOL(var) (static_cast<const void*>(&(var)))
// sizeBytes and offset are adjacent and both size_t, so swapping them compiles. Passing a kind
// means writing out the offset as well, even when it is 0.
VEK_API vekError_t vekMemcpyToSymbol(const void* symbol, const void* src, size_t sizeBytes, size_t offset = 0,
                                     vekMemcpyKind kind = vekMemcpyHostToDevice);
VEK_API vekError_t vekMemcpyToSymbolAsync(const void* symbol, const void* src, size_t sizeBytes,
                                          size_t offset, vekMemcpyKind kind, vekStream_t stream = nullptr);
// The default direction is the reverse of vekMemcpyToSymbol, and the symbol is now the second
// argument. Both pointers convert to const void*, so the compiler cannot catch every mix-up of the
// two.
VEK_API vekError_t vekMemcpyFromSymbol(void* dst, const void* symbol, size_t sizeBytes, size_t offset = 0,
                                       vekMemcpyKind kind = vekMemcpyDeviceToHost);
VEK_API vekError_t vekMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t sizeBytes, size_t offset,
                                            vekMemcpyKind kind, vekStream_t stream = nullptr);
VEK_API vekError_t vekGetSymbolAddress(void** devPtr, const void* symbol);
VEK_API vekError_t vekGetSymbolSize(size_t* size, const void* symbol);

// ---------------------------------------------------------------------------
// Page-locked host memory and pointer attributes.
enum {
  // Zero sets no bits and the others are single bits, so portable and mapped together are 1 | 2 =
  // 3.
  vekHostMallocDefault = 0,
  vekHostMallocPortable = 1,
  vekHostMallocMapped = 2,
  vekHostMallocWriteCombined = 4
};
enum {
  vekHostRegisterDefault = 0,
  vekHostRegisterPortable = 1,
  vekHostRegisterMapped = 2,
  // The same bit, 4, means write-combined in the vekHostMalloc flags, so the two sets are not
  // interchangeable.
  vekHostRegisterIoMemory = 4,
  vekHostRegisterReadOnly = 8
};

typedef enum vekMemoryType {
  // Zero, so a zero-filled vekPointerAttribute_t already reads as unregistered; its device field
  // would be 0, however, not the -1 that goes with that type.
  vekMemoryTypeUnregistered = 0,  // host memory the runtime does not know
  vekMemoryTypeHost = 1,          // page-locked host memory
  vekMemoryTypeDevice = 2,
  vekMemoryTypeManaged = 3
} vekMemoryType;

typedef struct vekPointerAttribute_t {
  vekMemoryType type;
  int device;           // -1 for unregistered memory
  void* devicePointer;  // null where devices cannot use the memory
  void* hostPointer;    // null where the host cannot use it
  int isManaged;
  // The bits can be interpreted only by knowing which call supplied them: 4 is write-combined from
  // vekHostMalloc but I/O memory from vekHostRegister.
  unsigned allocationFlags;  // of vekHostMalloc, vekHostRegister or vekMallocManaged
} vekPointerAttribute_t;

VEK_API vekError_t vekHostMalloc(void** ptr, size_t size, unsigned int flags);
VEK_API vekError_t vekMallocHost(void** ptr, size_t size);  // vekHostMalloc with the default flags
VEK_API vekError_t vekFreeHost(void* ptr);
VEK_API vekError_t vekHostRegister(void* hostPtr, size_t sizeBytes, unsigned int flags);
VEK_API vekError_t vekHostUnregister(void* hostPtr);
VEK_API vekError_t vekHostGetDevicePointer(void** devPtr, void* hostPtr, unsigned int flags);
VEK_API vekError_t vekPointerGetAttributes(vekPointerAttribute_t* attributes, const void* ptr);

// ---------------------------------------------------------------------------
// Managed memory.
enum { vekMemAttachGlobal = 1, vekMemAttachHost = 2 };
// Negative, so it cannot collide with a device ordinal counted from 0. It is the same number that
// vekPointerAttribute_t uses for unregistered memory, so -1 has to be read in context.
#define vekCpuDeviceId ((int)-1)

typedef enum vekMemoryAdvise {
  // Advice comes in pairs: each odd value sets something and the next even value unsets it, so 3
  // is undone by 4.
  vekMemAdviseSetReadMostly = 1,
  vekMemAdviseUnsetReadMostly = 2,
  vekMemAdviseSetPreferredLocation = 3,
  vekMemAdviseUnsetPreferredLocation = 4,
  vekMemAdviseSetAccessedBy = 5,
  vekMemAdviseUnsetAccessedBy = 6
} vekMemoryAdvise;

VEK_API vekError_t vekMallocManaged(void** ptr, size_t size, unsigned int flags = vekMemAttachGlobal);
VEK_API vekError_t vekMemPrefetchAsync(const void* devPtr, size_t count, int dstDevice,
                                       vekStream_t stream = nullptr);
VEK_API vekError_t vekMemAdvise(const void* devPtr, size_t count, vekMemoryAdvise advice, int device);

// ---------------------------------------------------------------------------
// Pitched memory: rows of `width` bytes, `pitch` bytes apart.
VEK_API vekError_t vekMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height);
// Row r starts r * pitch bytes in, and only width bytes of each row are copied. With a pitch of
// 256 and a width of 100, row 2 covers bytes 512 to 611, and the 156 bytes after it are left out.
// Source and destination pitches are separate, so a copy can also pack or spread rows.
VEK_API vekError_t vekMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                               size_t height, vekMemcpyKind kind);
VEK_API vekError_t vekMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                                    size_t height, vekMemcpyKind kind, vekStream_t stream = nullptr);
VEK_API vekError_t vekMemset2D(void* dst, size_t pitch, int value, size_t width, size_t height);

// ---------------------------------------------------------------------------
// Host work in stream order. Host functions and callbacks run on a runtime
// thread once the stream's earlier work is done, and the stream's later
// work waits for them; they must not call the runtime (such a call returns
// vekErrorNotPermitted).
typedef void (*vekHostFn_t)(void* userData);
typedef void (*vekStreamCallback_t)(vekStream_t stream, vekError_t status, void* userData);
// The function runs later and on another thread, so whatever userData points to must stay alive
// until then; the address of a local in a function that has already returned would dangle.
VEK_API vekError_t vekLaunchHostFunc(vekStream_t stream, vekHostFn_t fn, void* userData);
// `status`: the first failure of the stream's earlier work not yet reported.
VEK_API vekError_t vekStreamAddCallback(vekStream_t stream, vekStreamCallback_t callback, void* userData,
                                        unsigned int flags);

// ---------------------------------------------------------------------------
// Occupancy, from the device's properties and the kernel's attributes.
VEK_API vekError_t vekOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                                int blockSize, size_t dynSharedMemPerBlk);
// `blockSizeLimit` 0: the kernel's own maximum.
VEK_API vekError_t vekOccupancyMaxPotentialBlockSize(int* gridSize, int* blockSize, const void* func,
                                                     size_t dynSharedMemPerBlk, int blockSizeLimit);

// ---------------------------------------------------------------------------
// Peers. Every device can reach every other's memory; access is enabled
// from the current device to `peerDevice`.
VEK_API vekError_t vekDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
// Enables one direction only. For access both ways, the other device must be made current and the
// call repeated with the roles exchanged.
VEK_API vekError_t vekDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
VEK_API vekError_t vekDeviceDisablePeerAccess(int peerDevice);
// Each pointer is followed by its own device number, destination first. Both numbers are ints, so
// exchanging them compiles.
VEK_API vekError_t vekMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t sizeBytes);
VEK_API vekError_t vekMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                      size_t sizeBytes, vekStream_t stream);

// C++ conveniences: typed pointers, as GPU runtimes offer them.
template <typename T>
inline vekError_t vekMalloc(T** ptr, size_t size) {
  // The cast makes the argument a void**, for which overload resolution prefers the non-template
  // function, so this does not call itself. size is still in bytes and is not scaled by sizeof(T).
  return vekMalloc(reinterpret_cast<void**>(ptr), size);
}
// The default flags exist only on this overload. A two-argument call with a void** therefore lands
// here with T = void, and the three-argument call inside then picks the C function.
template <typename T>
inline vekError_t vekHostMalloc(T** ptr, size_t size, unsigned int flags = vekHostMallocDefault) {
  return vekHostMalloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <typename T>
inline vekError_t vekMallocHost(T** ptr, size_t size) {
  return vekMallocHost(reinterpret_cast<void**>(ptr), size);
}
template <typename T>
inline vekError_t vekMallocManaged(T** ptr, size_t size, unsigned int flags = vekMemAttachGlobal) {
  // The flags are passed on explicitly; leaving them out here would replace the caller's choice
  // with the C function's own default.
  return vekMallocManaged(reinterpret_cast<void**>(ptr), size, flags);
}
// width and the returned pitch are in bytes whatever T is: a row of 100 floats has a width of 400.
// Stepping to the next row must add the pitch to a byte pointer, because arithmetic on a T* would
// multiply it by sizeof(T).
template <typename T>
inline vekError_t vekMallocPitch(T** ptr, size_t* pitch, size_t width, size_t height) {
  return vekMallocPitch(reinterpret_cast<void**>(ptr), pitch, width, height);
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_HOST_API_H
