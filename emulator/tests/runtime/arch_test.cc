// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device code built for a generic family and one specific name, run on
// devices VEK_EMU_ARCH=vxd140,vxe110,vxa120:ecc+ (set by CTest).
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

#include "test_util.h"

__global__ void archProbe(int* out) {
  out[0] = 7;
}

TEST_CASE("Launches find the exact architecture or its generic family, else fail clearly", "[arch]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n == 3);
  struct Case {
    int device;
    const char* arch;
    vekError_t expected;
  };
  const Case c = GENERATE(Case{0, "vxd140", vekSuccess}, Case{1, "vxe110", vekErrorNoBinaryForGpu},
                          Case{2, "vxa120:ecc+", vekSuccess});
  CAPTURE(c.device, c.arch);
  vekDeviceProp_t p;
  VEK_REQUIRE(vekGetDeviceProperties(&p, c.device));
  REQUIRE(std::string(p.archName) == c.arch);
  VEK_REQUIRE(vekSetDevice(c.device));
  int* d;
  VEK_REQUIRE(vekMalloc(&d, sizeof(int)));
  VEK_REQUIRE(vekMemset(d, 0, sizeof(int)));
  // Arguments come before state: an empty grid is refused as such on a device without code too.
  CHECK(vekLaunchKernelGGL(archProbe, dim3(0), dim3(1), 0, nullptr, d) == vekErrorInvalidConfiguration);
  CHECK(vekLaunchKernelGGL(archProbe, dim3(1), dim3(1), 0, nullptr, d) == c.expected);
  VEK_REQUIRE(vekDeviceSynchronize());
  int h = -1;
  VEK_REQUIRE(vekMemcpy(&h, d, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h == (c.expected == vekSuccess ? 7 : 0));
  VEK_REQUIRE(vekFree(d));
  CHECK(std::string(vekGetErrorString(vekErrorNoBinaryForGpu)).find("architecture") != std::string::npos);
  VEK_REQUIRE(vekSetDevice(0));
}

TEST_CASE("Code objects follow the same rule", "[arch]") {
  struct Case {
    int device;
    vekError_t expected;
  };
  const Case c = GENERATE(Case{0, vekSuccess}, Case{1, vekErrorNoBinaryForGpu}, Case{2, vekSuccess});
  CAPTURE(c.device);
  VEK_REQUIRE(vekSetDevice(c.device));
  vekModule_t m = nullptr;
  CHECK(vekModuleLoad(&m, VEK_RT_CODE_DIR "/rt_module_family.code") == c.expected);
  if (c.expected == vekSuccess) {
    vekFunction_t f;
    VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
    VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
    VEK_REQUIRE(vekDeviceSynchronize());
    VEK_REQUIRE(vekModuleUnload(m));
  }
  VEK_REQUIRE(vekSetDevice(0));
}
