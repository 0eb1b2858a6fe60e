// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Devices, their properties and attributes, contexts, error texts and the
// last-error protocol.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "kernels.h"
#include "test_util.h"

// Exercises the host's view of the devices: queries, per-thread state, contexts, error reporting
// and reset. The cases share no variables, but they run against the same process-wide runtime, so
// what one leaves behind can reach the next. Cases that make device 1 current go back to device 0
// before they end, and the case on the last error clears it first. Two cases also launch kernels,
// one to compare clocks and one to show that the device still works after a reset.
TEST_CASE("Device properties are plausible and consistent", "[device]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n == 2);  // the default
  std::set<int> buses;
  for (int i = 0; i < n; ++i) {
    vekDeviceProp_t p;
    VEK_REQUIRE(vekGetDeviceProperties(&p, i));
    CHECK(std::string(p.archName) == "vxd120");
    CHECK(std::strlen(p.name) > 0);
    // The cast comes before the shift because 4 << 30 is 2^32, too large for a 32-bit int.
    CHECK(p.totalGlobalMem == size_t(4) << 30);
    CHECK(p.sharedMemPerBlock == 65536);
    CHECK(p.maxThreadsPerBlock == 1024);
    CHECK(p.warpSize > 0);
    CHECK(p.multiProcessorCount > 0);
    CHECK(p.wallClockRate == 100000);
    CHECK(p.managedMemory == 1);
    buses.insert(p.pciBusID);
  }
  // The set drops duplicates, so it reaches n entries only if no two devices report the same bus.
  CHECK(buses.size() == static_cast<size_t>(n));
  vekDeviceProp_t p;
  // Ordinals run from 0 to n - 1, which makes n the first invalid one.
  CHECK(vekGetDeviceProperties(&p, n) == vekErrorInvalidDevice);
  CHECK(vekGetDeviceProperties(nullptr, 0) == vekErrorInvalidValue);
}

// Pairs attributes with the fields they should equal and runs the whole body once per pair, so p
// is fetched afresh each time. GENERATE_COPY is needed because the pairs read the local p, which
// plain GENERATE cannot capture.
TEST_CASE("Every device attribute matches the property record", "[device]") {
  vekDeviceProp_t p;
  VEK_REQUIRE(vekGetDeviceProperties(&p, 0));
  struct Case {
    vekDeviceAttribute_t attr;
    // Wide enough for both the int fields and the size_t ones; the latter need a cast, since brace
    // initialisation rejects the narrowing.
    long long expected;
  };
  const Case c = GENERATE_COPY(
      Case{vekDeviceAttributeMaxThreadsPerBlock, p.maxThreadsPerBlock},
      Case{vekDeviceAttributeMaxBlockDimX, p.maxThreadsDim[0]},
      Case{vekDeviceAttributeMaxBlockDimY, p.maxThreadsDim[1]},
      Case{vekDeviceAttributeMaxBlockDimZ, p.maxThreadsDim[2]},
      Case{vekDeviceAttributeMaxGridDimX, p.maxGridSize[0]},
      Case{vekDeviceAttributeMaxGridDimY, p.maxGridSize[1]},
      Case{vekDeviceAttributeMaxGridDimZ, p.maxGridSize[2]},
      Case{vekDeviceAttributeMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
      Case{vekDeviceAttributeTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
      Case{vekDeviceAttributeWarpSize, p.warpSize}, Case{vekDeviceAttributeClockRate, p.clockRate},
      Case{vekDeviceAttributeMultiprocessorCount, p.multiProcessorCount},
      Case{vekDeviceAttributeComputeMode, p.computeMode},
      Case{vekDeviceAttributeConcurrentKernels, p.concurrentKernels},
      Case{vekDeviceAttributePciBusId, p.pciBusID}, Case{vekDeviceAttributePciDeviceId, p.pciDeviceID},
      Case{vekDeviceAttributeManagedMemory, p.managedMemory},
      Case{vekDeviceAttributePciDomainId, p.pciDomainID},
      Case{vekDeviceAttributeMemoryBusWidth, p.memoryBusWidth},
      Case{vekDeviceAttributeMemoryClockRate, p.memoryClockRate},
      Case{vekDeviceAttributeComputeCapabilityMajor, p.major},
      Case{vekDeviceAttributeComputeCapabilityMinor, p.minor},
      Case{vekDeviceAttributeMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
      Case{vekDeviceAttributeL2CacheSize, p.l2CacheSize},
      Case{vekDeviceAttributeWallClockRate, p.wallClockRate});
  // An unlikely start value, so that a call which reports success without writing v does not pass
  // by accident.
  int v = -12345;
  VEK_REQUIRE(vekDeviceGetAttribute(&v, c.attr, 0));
  CHECK(v == c.expected);
  CHECK(vekDeviceGetAttribute(&v, static_cast<vekDeviceAttribute_t>(12), 0) == vekErrorInvalidValue);
  CHECK(vekDeviceGetAttribute(&v, c.attr, 99) == vekErrorInvalidDevice);
}

TEST_CASE("The wall clock ticks at the reported rate", "[device]") {
  const int rate = vektest::wallClockRate();
  uint64_t* stamps;
  VEK_REQUIRE(vekMalloc(&stamps, 2 * sizeof(uint64_t)));
  vekEvent_t a, b;
  VEK_REQUIRE(vekEventCreate(&a));
  VEK_REQUIRE(vekEventCreate(&b));
  VEK_REQUIRE(vekExtLaunchKernelGGL(stampKernel, dim3(1), dim3(1), 0, nullptr, a, b, 0, rate, 50, stamps));
  // Event b is recorded after the kernel, so waiting for it also means that both stamps are
  // written.
  VEK_REQUIRE(vekEventSynchronize(b));
  uint64_t h[2];
  VEK_REQUIRE(vekMemcpy(h, stamps, sizeof h, vekMemcpyDeviceToHost));
  float ms = 0;
  VEK_REQUIRE(vekEventElapsedTime(&ms, a, b));
  // The rate is in ticks per millisecond: at 100000, a difference of 5000000 ticks is 50 ms.
  const double kernelMs = static_cast<double>(h[1] - h[0]) / rate;
  // The kernel's own clock reading lies within the events that bracket it.
  CHECK(kernelMs >= 50.0);
  // The margin of 0.01 ms, 1000 ticks at a rate of 100000, allows for rounding in the float that
  // holds the event time.
  CHECK(kernelMs <= ms + 0.01);
  VEK_REQUIRE(vekFree(stamps));
  VEK_REQUIRE(vekEventDestroy(a));
  VEK_REQUIRE(vekEventDestroy(b));
}

TEST_CASE("The current device is per host thread and starts at 0", "[device]") {
  int d = -1;
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekGetDevice(&d));
  CHECK(d == 1);
  int other = -1;
  // A new thread has not chosen a device, so it must see 0 although this one is on 1. The join
  // comes before the read of other, which keeps the two threads from racing on it.
  std::thread([&] { vekGetDevice(&other); }).join();
  CHECK(other == 0);
  CHECK(vekSetDevice(2) == vekErrorInvalidDevice);
  CHECK(vekSetDevice(-1) == vekErrorInvalidDevice);
  // The two refused calls must not have moved this thread off device 1.
  VEK_REQUIRE(vekGetDevice(&d));
  CHECK(d == 1);
  VEK_REQUIRE(vekSetDevice(0));
}

TEST_CASE("A context makes its device current, and a destroyed context is refused", "[device]") {
  vekDevice_t dev;
  VEK_REQUIRE(vekDeviceGet(&dev, 1));
  vekCtx_t ctx;
  VEK_REQUIRE(vekCtxCreate(&ctx, 0, dev));
  int d = -1;
  VEK_REQUIRE(vekGetDevice(&d));
  CHECK(d == 1);
  vekCtx_t cur = nullptr;
  VEK_REQUIRE(vekCtxGetCurrent(&cur));
  CHECK(cur == ctx);
  vekDevice_t cd = -1;
  VEK_REQUIRE(vekCtxGetDevice(&cd));
  CHECK(cd == 1);
  VEK_REQUIRE(vekCtxDestroy(ctx));
  // The old handle value is passed again on purpose: the runtime has to recognise it as destroyed
  // and report that.
  CHECK(vekCtxDestroy(ctx) == vekErrorInvalidContext);
  CHECK(vekCtxSetCurrent(ctx) == vekErrorInvalidContext);
  // Destroying the current context leaves the thread with none, rather than with a stale handle.
  VEK_REQUIRE(vekCtxGetCurrent(&cur));
  CHECK(cur == nullptr);
  CHECK(vekCtxCreate(&ctx, 0, 7) == vekErrorInvalidDevice);
  CHECK(vekDeviceGet(&dev, 2) == vekErrorInvalidDevice);
  // Leaves the thread on device 0 for the cases that follow.
  VEK_REQUIRE(vekSetDevice(0));
}

TEST_CASE("Every error code has a name and a text, and unknown codes say so", "[device]") {
  const vekError_t code = GENERATE(
      vekSuccess, vekErrorInvalidValue, vekErrorOutOfMemory, vekErrorNotInitialized, vekErrorDeinitialized,
      vekErrorInvalidConfiguration, vekErrorInvalidSymbol, vekErrorInvalidDevicePointer,
      vekErrorInvalidMemcpyDirection, vekErrorMissingConfiguration, vekErrorInvalidDeviceFunction,
      vekErrorNoDevice, vekErrorInvalidDevice, vekErrorInvalidImage, vekErrorInvalidContext,
      vekErrorNoBinaryForGpu, vekErrorInvalidKernelFile, vekErrorInvalidSource, vekErrorFileNotFound,
      vekErrorSharedObjectSymbolNotFound, vekErrorSharedObjectInitFailed, vekErrorOperatingSystem,
      vekErrorInvalidHandle, vekErrorIllegalState, vekErrorNotFound, vekErrorNotReady, vekErrorIllegalAddress,
      vekErrorLaunchOutOfResources, vekErrorLaunchTimeOut, vekErrorPeerAccessAlreadyEnabled,
      vekErrorPeerAccessNotEnabled, vekErrorSetOnActiveProcess, vekErrorContextIsDestroyed, vekErrorAssert,
      vekErrorLaunchFailure, vekErrorNotSupported, vekErrorUnknown, vekErrorInvalidPitchValue,
      vekErrorHostMemoryAlreadyRegistered, vekErrorHostMemoryNotRegistered);
  const std::string name = vekGetErrorName(code), text = vekGetErrorString(code);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  CHECK(name.rfind("vek", 0) == 0);
  CHECK(!text.empty());
  // The list includes vekErrorUnknown, so that code too needs a text different from the one for
  // unlisted values.
  CHECK(text != "unknown error");
  CHECK(std::string(vekGetErrorString(static_cast<vekError_t>(12345))) == "unknown error");
  CHECK(std::string(vekGetErrorName(static_cast<vekError_t>(-3))) == "unknown error");
}

TEST_CASE("The last error is kept until read, per thread", "[device]") {
  // Discards an error that an earlier case may have left on this thread.
  vekGetLastError();
  CHECK(vekPeekAtLastError() == vekSuccess);
  CHECK(vekSetDevice(99) == vekErrorInvalidDevice);
  int d;
  VEK_REQUIRE(vekGetDevice(&d));  // success leaves it alone
  CHECK(vekPeekAtLastError() == vekErrorInvalidDevice);
  vekError_t other = vekSuccess;
  std::thread([&] { other = vekGetLastError(); }).join();
  CHECK(other == vekSuccess);
  // Peeking left the error in place; this read returns it and resets it, so the next one finds
  // success.
  CHECK(vekGetLastError() == vekErrorInvalidDevice);
  CHECK(vekGetLastError() == vekSuccess);
}

TEST_CASE("Versions and initialisation", "[device]") {
  int v = 0;
  VEK_REQUIRE(vekRuntimeGetVersion(&v));
  CHECK(v == VEK_RUNTIME_VERSION);
  VEK_REQUIRE(vekDriverGetVersion(&v));
  VEK_REQUIRE(vekInit(0));
  // The flags argument has to be 0.
  CHECK(vekInit(1) == vekErrorInvalidValue);
  CHECK(vekRuntimeGetVersion(nullptr) == vekErrorInvalidValue);
}

TEST_CASE("After vekDeviceReset the device's streams and events and modules are invalid handles",
          "[device]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, VEK_RT_CODE_DIR "/rt_module.code"));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
  vekDeviceptr_t counter;
  // The size output is null because only the address is wanted.
  VEK_REQUIRE(vekModuleGetGlobal(&counter, nullptr, m, "counter"));
  VEK_REQUIRE(vekEventRecord(e, s));
  // A stream of another device outlives the reset of device 0.
  vekStream_t other = nullptr;
  if (n > 1) {
    VEK_REQUIRE(vekSetDevice(1));
    VEK_REQUIRE(vekStreamCreate(&other));
    // vekDeviceReset acts on the current device, so device 0 must be current again before the call
    // below.
    VEK_REQUIRE(vekSetDevice(0));
  }
  VEK_REQUIRE(vekDeviceReset());
  CHECK(vekStreamSynchronize(s) == vekErrorInvalidHandle);
  CHECK(vekStreamQuery(s) == vekErrorInvalidHandle);
  CHECK(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, s) == vekErrorInvalidHandle);
  // Null and a zero count are harmless arguments here; the expected code shows that the dead
  // stream is still noticed.
  CHECK(vekMemsetAsync(nullptr, 0, 0, s) == vekErrorInvalidHandle);
  CHECK(vekStreamDestroy(s) == vekErrorInvalidHandle);
  CHECK(vekEventRecord(e, nullptr) == vekErrorInvalidHandle);
  CHECK(vekEventSynchronize(e) == vekErrorInvalidHandle);
  CHECK(vekEventDestroy(e) == vekErrorInvalidHandle);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekErrorInvalidHandle);
  vekFunction_t g;
  CHECK(vekModuleGetFunction(&g, m, "bump") == vekErrorInvalidHandle);
  CHECK(vekModuleUnload(m) == vekErrorInvalidHandle);
  int v = 0;
  // The variable belonged to the module, so its address went away with it.
  CHECK(vekMemcpyDtoH(&v, counter, sizeof v) == vekErrorInvalidDevicePointer);
  // Reading the error also clears it before the calls that should succeed.
  CHECK(vekGetLastError() == vekErrorInvalidDevicePointer);
  // The device itself works on.
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, nullptr));
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
  // Stays null when there is only one device.
  if (other) {
    VEK_REQUIRE(vekStreamSynchronize(other));
    VEK_REQUIRE(vekStreamDestroy(other));
  }
}
