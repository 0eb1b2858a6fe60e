// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Child process of the settings tests: prints what the runtime made of the
// environment, one line per device.
#include <cstdio>

#include "vek/vek_runtime.h"

int main() {
  int n = 0;
  const vekError_t e = vekGetDeviceCount(&n);
  if (e != vekSuccess) {
    printf("error=%s\n", vekGetErrorName(e));
    // Every later call fails the same way.
    int d = 0;
    printf("again=%s\n", vekGetErrorName(vekGetDevice(&d)));
    return 3;
  }
  printf("count=%d\n", n);
  // What an allocation just over 1 MiB and a launch-free call give.
  void* p = nullptr;
  printf("malloc=%s\n", vekGetErrorName(vekMalloc(&p, (1u << 20) + 1)));
  if (p) vekFree(p);
  printf("sync=%s\n", vekGetErrorName(vekDeviceSynchronize()));
  for (int i = 0; i < n; ++i) {
    vekDeviceProp_t p;
    if (vekGetDeviceProperties(&p, i) != vekSuccess) return 4;
    int managed = -1;
    vekDeviceGetAttribute(&managed, vekDeviceAttributeManagedMemory, i);
    printf("device=%d arch=%s managed=%d memory=%zu units=%d\n", i, p.archName, managed, p.totalGlobalMem,
           p.multiProcessorCount);
  }
  return 0;
}
