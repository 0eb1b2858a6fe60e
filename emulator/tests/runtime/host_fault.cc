// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Faults in host code after the runtime has run kernels: `host_fault segv`
// writes through a bad pointer on the main thread, `segv-thread` on a thread
// of its own, `assert` fails an assert. Each must end the process as it
// would without libvek.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vek/vek_runtime.h"

__global__ void hostFaultKernel(int* p) {
  p[threadIdx.x] = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int* d;
  if (vekMalloc(&d, 256 * sizeof(int)) != vekSuccess) return 3;
  if (vekLaunchKernelGGL(hostFaultKernel, dim3(64), dim3(256), 0, nullptr, d) != vekSuccess) return 3;
  if (vekDeviceSynchronize() != vekSuccess) return 3;
  printf("launched\n");
  fflush(stdout);
  uintptr_t a = 0x20;  // nothing is mapped there
  asm volatile("" : "+r"(a));
  volatile int* bad = reinterpret_cast<volatile int*>(a);
  if (strcmp(argv[1], "segv") == 0) {
    *bad = 1;
  } else if (strcmp(argv[1], "segv-thread") == 0) {
    std::thread([bad] { *bad = 1; }).join();
  } else if (strcmp(argv[1], "assert") == 0) {
    assert(argc == 3 && "host code fails an assert");
  }
  return 4;
}
