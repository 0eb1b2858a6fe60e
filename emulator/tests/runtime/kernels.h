// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels the runtime tests launch (kernels.cc, compiled through vekcc).
#ifndef VEK_EMU_TESTS_RUNTIME_KERNELS_H
#define VEK_EMU_TESTS_RUNTIME_KERNELS_H

#include <cstdint>

#include "vek/vek_runtime.h"

__global__ void emptyKernel();
// Sleeps `ms` milliseconds by the device's wall clock (rate in kHz).
__global__ void sleepKernel(int clockRate, int ms);
// Writes the wall clock when it starts and when it ends.
__global__ void stampKernel(int clockRate, int ms, uint64_t* stamps);
// Sleeps __vek_sleep(us) `count` times; ticks[i] is the wall clock across sleep i.
__global__ void sleepTicks(unsigned us, int count, uint64_t* ticks);
// out[i] = in[i] * in[i], grid-stride.
__global__ void squareKernel(float* out, const float* in, unsigned long n);
// Reverses 1024 ints through static shared memory (one block of 1024).
__global__ void reverseStatic(int* data);
// Reverses n ints through dynamic shared memory (one block of n).
__global__ void reverseDynamic(const int* in, int* out, int n);
// Blocks of 64 work-items that run at once meet (or give up after a second
// of device time), each fills its static shared array with its own values,
// meets the others again and writes the array reversed to out[block * 64
// ...]; together[block] is 1 when both meetings were complete.
__global__ void staticPerBlock(int* out, unsigned* met, unsigned blocks, int* together);
// Fills two static shared arrays, then every byte of its dynamic shared
// memory (`bytes`), then writes the static arrays back: out[t] = the int
// array's element t % 64, out[blockDim.x] = the char array's sum.
__global__ void staticThenDynamic(int* out, unsigned bytes);
// Sums every work-item's index through shared memory in two barrier phases.
__global__ void blockSum(unsigned* out);
// Work-item 0 skips the barrier the others reach.
__global__ void divergentBarrier();
// Every work-item but 1 reaches a barrier.
__global__ void lateBarrier();
// Work-item 5 throws.
__global__ void throwingKernel(int* touched);
// Appends the stream's sequence: out[slot] = atomic counter.
__global__ void orderKernel(int* counter, int* out, int slot, int clockRate, int ms);
// Writes its global linear index into out (3-D grid and block).
__global__ void indexKernel(unsigned* out);
// Writes what its dynamic shared memory held before the block wrote it
// (out[global index] = s[threadIdx.x]), then writes 7 there; the second
// runs on fibers (its barrier is under a condition on threadIdx).
__global__ void readSharedFirst(unsigned* out);
__global__ void readSharedFirstOnFibers(unsigned* out);
// Argument layout: char, double, short, pointer.
__global__ void mixedArgs(char c, double d, short s, long long* out);
// Work-item 3 throws before (when = 0) or after (1) a barrier the others reach.
__global__ void throwAroundBarrier(int when, int* passed);
// Counts its work-items.
__global__ void countItems(unsigned long long* count);
// A device variable of the executable.
extern __device__ int deviceTable[8];
// An argument bigger than most: 400 bytes by value, and one aligned to 64.
struct BigArg {
  int v[100];
};
struct alignas(64) AlignedArg {
  double d[2];
};
__global__ void bigArgs(char c, BigArg big, AlignedArg aligned, long long* out);
// Writes one per block.
__global__ void markBlocks(int* marks);
// Work-item 0 stores `v` at p[offset].
__global__ void storeByte(char* p, long offset, char v);
// Work-item 0 calls a runtime entry point (0 vekDeviceSynchronize, 1
// vekStreamSynchronize on the null stream, 2 vekMalloc, 3 vekLaunchKernel)
// and stores what it returned.
__global__ void callRuntime(int which, int* result);

#endif  // VEK_EMU_TESTS_RUNTIME_KERNELS_H
