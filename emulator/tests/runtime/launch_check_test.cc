// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The order of a launch's checks: handles, then arguments, then state, on
// every route.
#include <catch2/catch_test_macros.hpp>
#include <string>

#include "kernels.h"
#include "test_util.h"

namespace {

vekStream_t deadStream() {
  vekStream_t s;
  REQUIRE(vekStreamCreate(&s) == vekSuccess);
  REQUIRE(vekStreamDestroy(s) == vekSuccess);
  return s;
}

}  // namespace

TEST_CASE("A dead stream is reported before bad launch arguments", "[execution]") {
  const vekStream_t dead = deadStream();
  const void* kernel = reinterpret_cast<const void*>(&emptyKernel);
  // Bad flags, then a bad geometry: the stream comes first either way.
  CHECK(vekExtLaunchKernel(kernel, dim3(1), dim3(1), nullptr, 0, dead, nullptr, nullptr, 1) ==
        vekErrorInvalidHandle);
  CHECK(vekExtLaunchKernel(kernel, dim3(0), dim3(1), nullptr, 0, dead, nullptr, nullptr, 0) ==
        vekErrorInvalidHandle);
  // With a live stream the arguments are refused.
  CHECK(vekExtLaunchKernel(kernel, dim3(1), dim3(1), nullptr, 0, nullptr, nullptr, nullptr, 1) ==
        vekErrorInvalidValue);
  CHECK(vekGetLastError() == vekErrorInvalidValue);
}

TEST_CASE("A module launch checks its stream before kernelParams and extra", "[execution]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, VEK_RT_CODE_DIR "/rt_module.code"));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "copy"));
  const vekStream_t dead = deadStream();
  float *a = nullptr, *b = nullptr;
  void* params[] = {&a, &b};
  void* extra[] = {VEK_LAUNCH_PARAM_END};
  // Both given, then neither: the dead stream comes first.
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, dead, params, extra) == vekErrorInvalidHandle);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, dead, nullptr, nullptr) == vekErrorInvalidHandle);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, params, extra) == vekErrorInvalidValue);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekModuleUnload(m));
}
