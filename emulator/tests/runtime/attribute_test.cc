// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernel attributes: what is reported, what may be set.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "kernels.h"
#include "test_util.h"

// Checks what is reported for a kernel and which settings are taken, around a budget of 65536
// bytes of shared memory per block: the dynamic limit may reach what static shared memory leaves
// over, and is 0 when nothing is left. Kernels are identified by the address of their host
// function, so the address of a local variable serves as an unknown one. Accepted values are read
// back by later queries, which is why the range test restores its kernel's limits at the end. The
// last test registers a kernel by hand to get a static size beyond the budget.
TEST_CASE("Function attributes describe the kernel", "[attributes]") {
  vekFuncAttributes a{};
  VEK_REQUIRE(vekFuncGetAttributes(&a, reinterpret_cast<const void*>(&reverseStatic)));
  CHECK(a.maxThreadsPerBlock == 1024);
  CHECK(a.sharedSizeBytes == 4096);
  // 61440 bytes, the budget less the static part; emptyKernel below has no static part and gets
  // all 65536.
  CHECK(a.maxDynamicSharedSizeBytes == 65536 - 4096);
  CHECK(a.numRegs > 0);
  CHECK(a.preferredShmemCarveout == -1);
  vekFuncAttributes b{};
  VEK_REQUIRE(vekFuncGetAttributes(&b, reinterpret_cast<const void*>(&emptyKernel)));
  CHECK(b.sharedSizeBytes == 0);
  CHECK(b.maxDynamicSharedSizeBytes == 65536);
  int local = 0;
  CHECK(vekFuncGetAttributes(&a, &local) == vekErrorInvalidDeviceFunction);
  CHECK(vekFuncGetAttributes(nullptr, reinterpret_cast<const void*>(&emptyKernel)) == vekErrorInvalidValue);
}

TEST_CASE("vekFuncSetAttribute accepts the documented ranges only", "[attributes]") {
  // Attribute and value are plain integers so that numbers outside the enumeration can be tried as
  // well.
  struct Case {
    int attr;
    int value;
    vekError_t expected;
  };
  // markBlocks has no static shared memory; reverseStatic has 4 KiB.
  const Case c = GENERATE(
      Case{8, 0, vekSuccess}, Case{8, 65536, vekSuccess}, Case{8, 65537, vekErrorInvalidValue},
      Case{8, -1, vekErrorInvalidValue}, Case{9, -1, vekSuccess}, Case{9, 0, vekSuccess},
      Case{9, 50, vekSuccess}, Case{9, 100, vekSuccess}, Case{9, 101, vekErrorInvalidValue},
      Case{9, -2, vekErrorInvalidValue}, Case{0, 0, vekErrorInvalidValue}, Case{10, 0, vekErrorInvalidValue});
  CAPTURE(c.attr, c.value);
  const void* k = reinterpret_cast<const void*>(&markBlocks);
  CHECK(vekFuncSetAttribute(k, static_cast<vekFuncAttribute>(c.attr), c.value) == c.expected);
  if (c.expected == vekSuccess) {
    vekFuncAttributes a{};
    VEK_REQUIRE(vekFuncGetAttributes(&a, k));
    CHECK((c.attr == 8 ? a.maxDynamicSharedSizeBytes : a.preferredShmemCarveout) == c.value);
  }
  // The test runs once per case on the same kernel, so the limits are put back for whatever
  // queries it next.
  VEK_REQUIRE(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 65536));
  VEK_REQUIRE(vekFuncSetAttribute(k, vekFuncAttributePreferredSharedMemoryCarveout, -1));
}

TEST_CASE("The dynamic shared memory limit leaves room for static shared memory", "[attributes]") {
  const void* k = reinterpret_cast<const void*>(&reverseStatic);
  // 61441 is one byte more than static shared memory leaves; 61440 below is accepted.
  CHECK(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 65536 - 4096 + 1) ==
        vekErrorInvalidValue);
  VEK_REQUIRE(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 65536 - 4096));
  int local = 0;
  CHECK(vekFuncSetAttribute(&local, vekFuncAttributeMaxDynamicSharedMemorySize, 0) ==
        vekErrorInvalidDeviceFunction);
}

TEST_CASE("Shared-memory bank sizes 0, 1 and 2 are accepted, others refused", "[attributes]") {
  // -1 and 3 lie just outside the accepted values on either side.
  const int config = GENERATE(-1, 0, 1, 2, 3);
  const vekError_t expected = config >= 0 && config <= 2 ? vekSuccess : vekErrorInvalidValue;
  CHECK(vekFuncSetSharedMemConfig(reinterpret_cast<const void*>(&reverseDynamic),
                                  static_cast<vekSharedMemConfig>(config)) == expected);
  int local = 0;
  CHECK(vekFuncSetSharedMemConfig(&local, vekSharedMemBankSizeDefault) == vekErrorInvalidDeviceFunction);
}

namespace {
// Only the address of this function matters, as the key of the registration. The two empty bodies
// below merely fill the kernel description, since the launch is expected to be refused.
void handMadeHost() {}
void handMadeInvoke(void**) {}
void handMadeRange(void**, uint32_t, uint32_t) {}
}  // namespace

TEST_CASE("A kernel registered with more static shared memory than a block has reports no negative limit",
          "[attributes]") {
  // vekcc refuses such a kernel; a registration made otherwise must still be
  // described sensibly, and every launch of it refused.
  static const uint32_t none[1] = {0};
  // 65600 is the static shared memory size, 64 bytes more than the 65536 a block has.
  static const __vekKernelInfo info = {
      VEK_ABI_VERSION,     0, none, none, 0, 1024, 65600, 0, &handMadeInvoke, &handMadeRange, nullptr,
      "registered by hand"};
  static const char* const archs[] = {"vxd120", "vxe130"};
  static const __vekFatBinaryDesc desc = {VEK_FATBIN_MAGIC, VEK_ABI_VERSION, 2, 0, archs, __FILE__};
  void** handle = __vekRegisterFatBinary(&desc);
  const void* k = reinterpret_cast<const void*>(&handMadeHost);
  __vekRegisterFunction(handle, k, "hand_made", &info);
  vekFuncAttributes a{};
  VEK_REQUIRE(vekFuncGetAttributes(&a, k));
  CHECK(a.sharedSizeBytes == 65600);
  // The plain difference 65536 - 65600 would be -64, so the reported limit has to stop at 0.
  // Setting even 1 byte is then out of range.
  CHECK(a.maxDynamicSharedSizeBytes == 0);
  CHECK(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 1) == vekErrorInvalidValue);
  // Grid, block and dynamic size are all acceptable here, which leaves the static size as the
  // reason for the refusal.
  CHECK(vekLaunchKernel(k, dim3(1), dim3(1), nullptr, 0, nullptr) == vekErrorInvalidValue);
  // Comes last because k stands for this kernel only while it is registered.
  __vekUnregisterFatBinary(handle);
}
