// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// One call of the multi-device launch starts vector_square on each of up to
// eight devices, each launch on a non-blocking stream of its own device. Every
// device squares the same million values; every result must equal the host's
// single-precision square exactly.

#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vek_test_common.hh>

#define MAX_GPUS 8

// Grid-stride loop: 512 blocks of 256 work-items cover the million elements,
// seven or eight each, so a launch that drops work-items or blocks leaves
// part of the output unwritten.
__global__ void vector_square(float* C_d, float* A_d, unsigned long N) {
  size_t offset = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = offset; i < N; i += stride) {
    C_d[i] = A_d[i] * A_d[i];
  }
}

// The element check compares in double: the single-precision difference is
// widened before it meets the bound. A float overload of fabs would change
// how the framework shows a failed comparison.
static_assert(std::is_same<decltype(fabs(1.0f)), double>::value, "fabs must take and return double");

// The bound 1e-11 lies far below the spacing of single-precision values near
// these squares (all at least 2.6), so only an exact match passes.
//
// A zero device count fails with its own message before any allocation;
// more than eight devices are limited to the first eight.
//
// The checks after the launch run with both launch messages in force, the
// per-device steps with the message of the step.
//
// Nothing is released after a failed check or element; the first element
// that differs ends the test case.

TEST_CASE("Unit_vekExtLaunchMultiKernelMultiDevice_Functional", "[launch][level_2][module]") {
  float *A_h, *C_h;
  size_t N = 1000000;
  size_t Nbytes = N * sizeof(float);
  vekStream_t stream[MAX_GPUS];
  float *A_d[MAX_GPUS], *C_d[MAX_GPUS];
  vekDeviceProp_t props;
  int nGpu = 0;
  VEK_CHECK(vekGetDeviceCount(&nGpu));
  if (nGpu < 1) {
    INFO("info: didn't find any GPU!\n");
    REQUIRE(false);
  }
  if (nGpu > MAX_GPUS) {
    nGpu = MAX_GPUS;
  }
  A_h = reinterpret_cast<float*>(malloc(Nbytes));
  VEK_CHECK(A_h == 0 ? vekErrorOutOfMemory : vekSuccess);
  C_h = reinterpret_cast<float*>(malloc(Nbytes));
  VEK_CHECK(C_h == 0 ? vekErrorOutOfMemory : vekSuccess);
  // i converted to single precision first, then 1.618 added in single
  // precision: the device squares exactly these values.
  for (size_t i = 0; i < N; i++) {
    A_h[i] = static_cast<float>(i) + 1.618f;
  }

  // Per device: a non-blocking stream, an input array holding the host's
  // values and an output array for the kernel. The property query is done for
  // each device in turn; nothing reads the record afterwards.
  for (int i = 0; i < nGpu; i++) {
    VEK_CHECK(vekSetDevice(i));
    VEK_CHECK(vekStreamCreateWithFlags(&stream[i], vekStreamNonBlocking));

    // The arrays belong to device i, the current device.
    VEK_CHECK(vekGetDeviceProperties(&props, i));
    VEK_CHECK(vekMalloc(&A_d[i], Nbytes));
    VEK_CHECK(vekMalloc(&C_d[i], Nbytes));

    // Scoped to this iteration: attached to a failed copy of device i.
    INFO("info: copy Host2Device\n");
    VEK_CHECK(vekMemcpy(A_d[i], A_h, Nbytes, vekMemcpyHostToDevice));
  }

  // One record per device; the stream selects the device that runs it.
  void* args[MAX_GPUS][3];
  vekLaunchParams* launchParamsList = static_cast<vekLaunchParams*>(malloc(sizeof(vekLaunchParams) * nGpu));
  VEK_CHECK(launchParamsList == 0 ? vekErrorOutOfMemory : vekSuccess);
  for (int i = 0; i < nGpu; i++) {
    args[i][0] = &C_d[i];
    args[i][1] = &A_d[i];
    args[i][2] = &N;
    // Positional, in the record's field order: function, grid, block,
    // arguments, shared memory, stream.
    const dim3 grid(512, 1, 1), block(256, 1, 1);
    const size_t sharedMem = 0;
    launchParamsList[i] = {
        reinterpret_cast<const void*>(&vector_square), grid, block, args[i], sharedMem, stream[i]};
  }

  // Both messages stay attached to every assertion until the end of the test.
  INFO("info: launch vector_square kernel with");
  INFO("vekExtLaunchMultiKernelMultiDevice API\n");
  VEK_CHECK(vekExtLaunchMultiKernelMultiDevice(launchParamsList, nGpu, 0));

  for (int j = 0; j < nGpu; j++) {
    VEK_CHECK(vekStreamSynchronize(stream[j]));
    VEK_CHECK(vekStreamDestroy(stream[j]));

    // Until here the device selected last is current; device j for the copy.
    VEK_CHECK(vekGetDeviceProperties(&props, j));
    INFO("info: copy Device2Host\n");
    VEK_CHECK(vekSetDevice(j));
    VEK_CHECK(vekMemcpy(C_h, C_d[j], Nbytes, vekMemcpyDeviceToHost));

    INFO("info: check result\n");
    for (size_t i = 0; i < N; i++) {
      REQUIRE(fabs(C_h[i] - (A_h[i] * A_h[i])) < 0.00000000001);
    }

    VEK_CHECK(vekFree(A_d[j]));
    VEK_CHECK(vekFree(C_d[j]));
  }

  free(A_h);
  free(C_h);
  free(launchParamsList);
}
