// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekinfo: lists the devices the runtime offers and their properties.
#include <cstdio>

#include "vek/vek_runtime.h"

namespace {

// Names the failed runtime call on stderr and returns 1, so that main can end with `return
// fail(...)`; a usage error gives status 2 instead.
int fail(const char* what, vekError_t e) {
  fprintf(stderr, "vekinfo: %s failed: %s (%s, %d)\n", what, vekGetErrorString(e), vekGetErrorName(e),
          static_cast<int>(e));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // No argument is accepted: even a request for help ends here with status 2, before the runtime
  // is called.
  if (argc > 1) {
    fprintf(stderr, "usage: %s\n(settings come from the VEK_EMU_* environment variables)\n", argv[0]);
    return 2;
  }
  int version = 0;
  vekRuntimeGetVersion(&version);
  int count = 0;
  vekError_t e = vekGetDeviceCount(&count);
  if (e != vekSuccess) return fail("vekGetDeviceCount", e);
  // The version packs three decimal fields into one int: 60241 prints as 6.2.41, so the last two
  // fields stay below 100.
  printf("vek runtime %d.%d.%d\n", version / 10000, version / 100 % 100, version % 100);
  printf("devices: %d\n", count);
  // A count of zero skips the loop and still ends with status 0.
  for (int i = 0; i < count; ++i) {
    vekDeviceProp_t p;
    e = vekGetDeviceProperties(&p, i);
    // A failure at a later device ends the listing with status 1, although the devices before it
    // are already printed.
    if (e != vekSuccess) return fail("vekGetDeviceProperties", e);
    printf("\ndevice %d: %s\n", i, p.name);
    printf("  archName                   %s\n", p.archName);
    printf("  totalGlobalMem             %zu bytes\n", p.totalGlobalMem);
    printf("  sharedMemPerBlock          %zu bytes\n", p.sharedMemPerBlock);
    printf("  maxThreadsPerBlock         %d\n", p.maxThreadsPerBlock);
    printf("  maxThreadsDim              %d x %d x %d\n", p.maxThreadsDim[0], p.maxThreadsDim[1],
           p.maxThreadsDim[2]);
    printf("  maxGridSize                %d x %d x %d\n", p.maxGridSize[0], p.maxGridSize[1],
           p.maxGridSize[2]);
    printf("  warpSize                   %d\n", p.warpSize);
    printf("  multiProcessorCount        %d\n", p.multiProcessorCount);
    printf("  compute capability         %d.%d\n", p.major, p.minor);
    printf("  clockRate                  %d kHz\n", p.clockRate);
    printf("  wallClockRate              %d kHz\n", p.wallClockRate);
    printf("  pciBusID                   %d\n", p.pciBusID);
    printf("  managedMemory              %d\n", p.managedMemory);
    printf("  concurrentKernels          %d\n", p.concurrentKernels);
  }
  return 0;
}
