// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekinfo: lists the devices the runtime offers and their properties.
#include <cstdio>
#include <cstring>

#include "vek/vek_runtime.h"

namespace {

// Reports on stderr, keeping stdout for the listing, and returns 1 so that main can end with
// `return fail(...)`.
int fail(const char* what, vekError_t e) {
  fprintf(stderr, "vekinfo: %s failed: %s (%s, %d)\n", what, vekGetErrorString(e), vekGetErrorName(e),
          static_cast<int>(e));
  return 1;
}

}  // namespace

// Prints the runtime version and device count, then one block per device. The first failing count
// or property query ends the program with status 1, and blocks already printed stay on stdout.
// With no devices it prints "devices: 0" and returns 0.
int main(int argc, char** argv) {
  if (argc > 1) {
    // Just the first argument is looked at. Asked-for help goes to stdout with status 0; any other
    // argument gets the same text on stderr with status 2, so a script can tell the two apart.
    const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
    fprintf(help ? stdout : stderr,
            "usage: %s\nLists the vek devices and their properties. The emulator's settings come from\n"
            "VEK_EMU_DEVICES, VEK_EMU_ARCH, VEK_EMU_MANAGED, VEK_EMU_MEMORY, VEK_EMU_THREADS,\n"
            "VEK_EMU_FAULT and VEK_EMU_DEBUG (see emulator/README.md).\n",
            argv[0]);
    return help ? 0 : 2;
  }
  int version = 0;
  vekRuntimeGetVersion(&version);
  int count = 0;
  vekError_t e = vekGetDeviceCount(&count);
  if (e != vekSuccess) return fail("vekGetDeviceCount", e);
  // The version packs three parts into one decimal number: 60204 gives 60204 / 10000 = 6, 602 %
  // 100 = 2 and 60204 % 100 = 4, printed as 6.2.4.
  printf("vek runtime %d.%d.%d\n", version / 10000, version / 100 % 100, version % 100);
  printf("devices: %d\n", count);
  for (int i = 0; i < count; ++i) {
    vekDeviceProp_t p;
    e = vekGetDeviceProperties(&p, i);
    if (e != vekSuccess) return fail("vekGetDeviceProperties", e);
    printf("\ndevice %d: %s\n", i, p.name);
    // Labels are padded to 27 characters after the two-space indent so that the values line up; a
    // new row needs the same padding.
    printf("  archName                   %s\n", p.archName);
    printf("  totalGlobalMem             %zu bytes\n", p.totalGlobalMem);
    printf("  totalConstMem              %zu bytes\n", p.totalConstMem);
    printf("  sharedMemPerBlock          %zu bytes\n", p.sharedMemPerBlock);
    printf("  maxSharedMemoryPerMP       %zu bytes\n", p.maxSharedMemoryPerMultiProcessor);
    printf("  regsPerBlock               %d\n", p.regsPerBlock);
    printf("  maxThreadsPerBlock         %d\n", p.maxThreadsPerBlock);
    printf("  maxThreadsDim              %d x %d x %d\n", p.maxThreadsDim[0], p.maxThreadsDim[1],
           p.maxThreadsDim[2]);
    printf("  maxGridSize                %d x %d x %d\n", p.maxGridSize[0], p.maxGridSize[1],
           p.maxGridSize[2]);
    printf("  warpSize                   %d\n", p.warpSize);
    printf("  multiProcessorCount        %d\n", p.multiProcessorCount);
    printf("  maxThreadsPerMP            %d\n", p.maxThreadsPerMultiProcessor);
    printf("  compute capability         %d.%d\n", p.major, p.minor);
    printf("  clockRate                  %d kHz\n", p.clockRate);
    printf("  wallClockRate              %d kHz\n", p.wallClockRate);
    printf("  memoryClockRate            %d kHz\n", p.memoryClockRate);
    printf("  memoryBusWidth             %d bits\n", p.memoryBusWidth);
    printf("  l2CacheSize                %d bytes\n", p.l2CacheSize);
    printf("  pciDomainID:pciBusID       %d:%d\n", p.pciDomainID, p.pciBusID);
    // This and the next three properties are printed as the plain integers the runtime reports,
    // not as yes or no.
    printf("  managedMemory              %d\n", p.managedMemory);
    printf("  concurrentManagedAccess    %d\n", p.concurrentManagedAccess);
    printf("  concurrentKernels          %d\n", p.concurrentKernels);
    printf("  canMapHostMemory           %d\n", p.canMapHostMemory);
  }
  return 0;
}
