// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels and device variables of the host API tests (host_api_kernels.cc,
// compiled through vekcc).
#ifndef VEK_EMU_TESTS_RUNTIME_HOST_API_KERNELS_H
#define VEK_EMU_TESTS_RUNTIME_HOST_API_KERNELS_H

#include <cstdint>

#include "vek/vek_runtime.h"

extern __constant__ int cCoeffs[4];
extern __device__ int dOffset;
extern __managed__ int mCount;

// out[i] = in[i] * cCoeffs[i % 4] + dOffset; every item adds 1 to mCount.
__global__ void applyCoeffs(const int* in, int* out, int n);
// Waits until the host sets *open (or 10 s of device time pass); *opened is
// 1 when it saw the gate open. Work queued behind it runs after the host
// opened the gate, whatever the machine's load.
__global__ void gate(const int* open, int* opened, int clockRate);
// The host's side of the gate.
inline void openGate(int* open) {
  __atomic_store_n(open, 1, __ATOMIC_RELEASE);
}
// p[i] += 1 for i < n, grid-stride.
__global__ void addOne(int* p, int n);
// Every row's first `width` bytes of a pitched buffer get +1.
__global__ void bumpRows(unsigned char* base, size_t pitch, int width, int height);

#endif  // VEK_EMU_TESTS_RUNTIME_HOST_API_KERNELS_H
