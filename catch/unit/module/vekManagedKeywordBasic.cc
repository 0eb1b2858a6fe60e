// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// A module's global variable, read back after a launch of the module's own
// kernel. "managed_kernel.code" is built next to this executable from
// kernels/managed_kernel.cc; it is loaded on every device, each time in a
// context of its own, and each load must be a fresh instance whose x reads 11
// after one launch.
//
// The test needs managed memory on every device. The gate looks at all
// devices before anything is created, so one device without it skips the
// whole test and no module is loaded anywhere.
//
// A wrong value on one device does not stop the loop: every device is tested
// and released, and the final assertion reports the failure.

#include <vek_test_common.hh>

// The copy from the global's address lands in a 4-byte integer, so the
// global has to have exactly that size; anything else is refused before the
// copy instead of overrunning `data`.
//
// The device attribute queried for the gate is number 24. The query is
// wrapped in VEK_CHECK_ABORT: without an answer the gate can decide nothing,
// and the test must not go on loading modules.
//
// After the test the last device stays the current device of this thread.
//
// The kernel is launched with a single work-item, no dynamic shared memory,
// on the null stream, with neither a parameter array nor an extra-argument
// block: GPU_func takes no parameters.
static_assert(vekDeviceAttributeManagedMemory == 24, "managed memory attribute");

TEST_CASE("Unit_vekModuleGetGlobal_Functional", "[function][level_2][module]") {
  int numDevices = 0;
  VEK_CHECK(vekGetDeviceCount(&numDevices));
  bool testStatus = true;
  int managed_memory;
  for (int i = 0; i < numDevices; ++i) {
    managed_memory = 0;
    VEK_CHECK_ABORT(vekDeviceGetAttribute(&managed_memory, vekDeviceAttributeManagedMemory, i));
    if (managed_memory == 0) {
      VEK_SKIP_TEST(VekTest::SkipReason::kManagedMemoryUnsupported);
    }
  }

  const char* fileName = "managed_kernel.code";
  for (int i = 0; i < numDevices; ++i) {
    vekDevice_t device;
    vekCtx_t context;
    vekModule_t Module;
    vekFunction_t Function;
    int* x = nullptr;
    size_t xSize = 0;
    int data = 0;
    VEK_CHECK(vekSetDevice(i));
    VEK_CHECK(vekDeviceGet(&device, i));
    VEK_CHECK(vekCtxCreate(&context, 0, device));
    VEK_CHECK(vekModuleLoad(&Module, fileName));
    VEK_CHECK(vekModuleGetFunction(&Function, Module, "GPU_func"));
    VEK_CHECK(vekModuleLaunchKernel(Function, 1, 1, 1, 1, 1, 1, 0, 0, NULL, NULL));
    VEK_CHECK(vekDeviceSynchronize());
    VEK_CHECK(vekModuleGetGlobal(reinterpret_cast<vekDeviceptr_t*>(&x), &xSize, Module, "x"));
    REQUIRE(xSize == sizeof(data));
    VEK_CHECK(vekMemcpyDtoH(&data, vekDeviceptr_t(x), xSize));
    if (data != 11) {
      testStatus = false;
    }
    VEK_CHECK(vekModuleUnload(Module));
    VEK_CHECK(vekCtxDestroy(context));
  }
  REQUIRE(testStatus == true);
}
