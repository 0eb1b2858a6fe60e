// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Attributes a kernel's source declares are what the runtime reports and
// enforces: launch bounds limit the block, shared memory declared in device
// functions and at namespace scope counts in the static shared size.
#include "kernel_attributes.h"

#include <catch2/catch_test_macros.hpp>
#include <vector>

namespace {

vekFuncAttributes attributesOf(const void* k) {
  vekFuncAttributes a{};
  REQUIRE(vekFuncGetAttributes(&a, k) == vekSuccess);
  return a;
}

struct Buffer {
  Buffer() { REQUIRE(vekMalloc(&ptr, 1024 * sizeof(int)) == vekSuccess); }
  ~Buffer() { vekFree(ptr); }
  int* ptr = nullptr;
};

}  // namespace

TEST_CASE("launch bounds are reported and enforced", "[vekcc][attributes]") {
  struct Case {
    const void* kernel;
    int bound;
  };
  for (const Case& c : {
         Case{reinterpret_cast<const void*>(attr_bounded), int(kBoundedItems)},
             Case{reinterpret_cast<const void*>(attr_bounded_expr), 96},
#if defined(__VEK_BLOCK_PASS__)
             // Read from clang's annotation, wherever it was written.
             Case{reinterpret_cast<const void*>(attr_bound_first), 64},
             Case{reinterpret_cast<const void*>(attr_bound_before_type), 160},
             Case{reinterpret_cast<const void*>(attr_bound_after_type), 224},
             Case{reinterpret_cast<const void*>(attr_bound_template<320>), 320},
#endif
             Case {
           reinterpret_cast<const void*>(attr_own_shared), 1024
         }
       }) {
    INFO("bound " << c.bound);
    CHECK(attributesOf(c.kernel).maxThreadsPerBlock == c.bound);
    Buffer b;
    void* args[] = {&b.ptr};
    CHECK(vekLaunchKernel(c.kernel, dim3(1), dim3(c.bound), args, 0, nullptr) == vekSuccess);
    if (c.bound < 1024) {
      CHECK(vekLaunchKernel(c.kernel, dim3(1), dim3(c.bound + 1), args, 0, nullptr) ==
            vekErrorInvalidConfiguration);
      CHECK(vekLaunchKernel(c.kernel, dim3(1), dim3(c.bound / 2, 4), args, 0, nullptr) ==
            vekErrorInvalidConfiguration);
    }
    REQUIRE(vekDeviceSynchronize() == vekSuccess);
  }
}

TEST_CASE("shared memory of device functions and namespace scope counts for the kernel",
          "[vekcc][attributes]") {
  const unsigned common = kHelperSharedBytes + kTileSharedBytes;
  const unsigned everything = common + kAgainSharedBytes;
  struct Case {
    const char* name;
    const void* kernel;
    unsigned frame;      // what the block pass lays out: the variables the kernel's code uses
    unsigned discovery;  // without it: the kernel's own, plus every helper's and namespace's
  };
  for (const Case& c : {Case{"helper", reinterpret_cast<const void*>(attr_helper_shared), common, everything},
                        Case{"helper and a static one", reinterpret_cast<const void*>(attr_helper_again),
                             everything, everything},
                        Case{"its own only", reinterpret_cast<const void*>(attr_own_shared), kOwnSharedBytes,
                             everything + kOwnSharedBytes},
                        Case{"none", reinterpret_cast<const void*>(attr_bounded), 0, everything}}) {
    INFO(c.name);
#if defined(__VEK_BLOCK_PASS__)
    CHECK(attributesOf(c.kernel).sharedSizeBytes == c.frame);
#else
    // Which kernels reach a helper's or a namespace's shared variable is
    // not in the symbol table, so each kernel of the source counts all.
    CHECK(attributesOf(c.kernel).sharedSizeBytes == c.discovery);
#endif
  }
  const vekFuncAttributes a = attributesOf(reinterpret_cast<const void*>(attr_helper_shared));
  const int helperStatic = static_cast<int>(a.sharedSizeBytes);
  CHECK(a.maxDynamicSharedSizeBytes == 65536 - helperStatic);

  Buffer b;
  void* args[] = {&b.ptr};
  const void* k = reinterpret_cast<const void*>(attr_helper_shared);
  // 60000 dynamic bytes on top of the static ones exceed 64 KiB per block.
  CHECK(vekLaunchKernel(k, dim3(1), dim3(32), args, 60000, nullptr) != vekSuccess);
  CHECK(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 60000) == vekErrorInvalidValue);
  CHECK(vekLaunchKernel(k, dim3(1), dim3(32), args, 65536 - helperStatic, nullptr) == vekSuccess);
  REQUIRE(vekDeviceSynchronize() == vekSuccess);
  std::vector<int> out(32);
  REQUIRE(vekMemcpy(out.data(), b.ptr, out.size() * sizeof(int), vekMemcpyDeviceToHost) == vekSuccess);
  for (int i = 0; i < 32; ++i) CHECK(out[i] == i);
}
