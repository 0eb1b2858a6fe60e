// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Launches a kernel compiled into this program and one from a code object
// file; exits non-zero unless both computed the right thing.
#include <cstdio>
#include <vector>

#include "vek/vek_runtime.h"

// Runs two kernels and checks their results on the host: saxpy, linked into the program, and
// add_one, looked up by name in demo.code. Both follow the same path: allocate, copy in, launch,
// synchronize, copy out, compare. The first failed call or wrong value ends main with 1, and the
// success line is printed after everything has been released.
__global__ void saxpy(float a, const float* x, float* y, int n);

// Evaluates the call once and, on an error, returns 1 from the enclosing function, so it fits only
// functions that return int.
#define CHECK(call)                                                         \
  do {                                                                      \
    const vekError_t rc_ = (call);                                          \
    if (rc_ != vekSuccess) {                                                \
      std::fprintf(stderr, "%s failed: %s\n", #call, vekGetErrorName(rc_)); \
      return 1;                                                             \
    }                                                                       \
  } while (0)

int main() {
  const int n = 300;
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = float(i);
    y[i] = 1.0f;
  }
  float *dx = nullptr, *dy = nullptr;
  CHECK(vekMalloc(&dx, n * sizeof(float)));
  CHECK(vekMalloc(&dy, n * sizeof(float)));
  CHECK(vekMemcpy(dx, x.data(), n * sizeof(float), vekMemcpyHostToDevice));
  CHECK(vekMemcpy(dy, y.data(), n * sizeof(float), vekMemcpyHostToDevice));
  // 3 blocks of 128 give 384 work-items for 300 elements. The kernel's own test against n keeps
  // the last 84 from touching the arrays.
  CHECK(vekLaunchKernelGGL(saxpy, dim3(3), dim3(128), 0, nullptr, 2.0f, dx, dy, n));
  CHECK(vekDeviceSynchronize());
  CHECK(vekMemcpy(y.data(), dy, n * sizeof(float), vekMemcpyDeviceToHost));
  for (int i = 0; i < n; ++i) {
    // Exact comparison works because the values are small whole numbers, at most 2 * 299 + 1 =
    // 599.
    if (y[i] != 2.0f * float(i) + 1.0f) {
      std::fprintf(stderr, "saxpy: y[%d] = %g\n", i, y[i]);
      return 1;
    }
  }

  vekModule_t module = nullptr;
  vekFunction_t addOne = nullptr;
  CHECK(vekModuleLoad(&module, "demo.code"));
  CHECK(vekModuleGetFunction(&addOne, module, "add_one"));
  int* dp = nullptr;
  std::vector<int> p(32, 41);
  CHECK(vekMalloc(&dp, p.size() * sizeof(int)));
  CHECK(vekMemcpy(dp, p.data(), p.size() * sizeof(int), vekMemcpyHostToDevice));
  void* args[] = {&dp};
  // One block of 32 work-items, one for each element of p, turns 41 into 42.
  CHECK(vekModuleLaunchKernel(addOne, 1, 1, 1, 32, 1, 1, 0, nullptr, args, nullptr));
  CHECK(vekDeviceSynchronize());
  CHECK(vekMemcpy(p.data(), dp, p.size() * sizeof(int), vekMemcpyDeviceToHost));
  for (int v : p) {
    if (v != 42) {
      std::fprintf(stderr, "add_one: got %d\n", v);
      return 1;
    }
  }
  CHECK(vekModuleUnload(module));
  CHECK(vekFree(dp));
  CHECK(vekFree(dx));
  CHECK(vekFree(dy));
  std::printf("vek package demo: ok\n");
  return 0;
}
