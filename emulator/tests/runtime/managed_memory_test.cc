// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Managed memory: allocations host and kernels share in place, __managed__
// variables, and the argument checks of prefetches and advice.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "host_api_kernels.h"
#include "test_util.h"

TEST_CASE("Host and kernels read and write one managed allocation", "[memory][managed]") {
  constexpr int n = 1000;
  int* m;
  VEK_REQUIRE(vekMallocManaged(&m, n * sizeof(int)));
  for (int i = 0; i < n; ++i) m[i] = 3 * i;
  VEK_REQUIRE(vekMemPrefetchAsync(m, n * sizeof(int), 0, nullptr));
  // The grid has 3 * 128 = 384 work-items for 1000 elements, so the check below can hold only if
  // work-items handle more than one element each.
  VEK_REQUIRE(vekLaunchKernelGGL(addOne, dim3(3), dim3(128), 0, nullptr, m, n));
  // The loop below reads m straight from the host, with no copy call that could order it after the
  // kernel, so the launch has to be finished here.
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekMemPrefetchAsync(m, n * sizeof(int), vekCpuDeviceId, nullptr));
  for (int i = 0; i < n; ++i) {
    INFO("element " << i);
    REQUIRE(m[i] == 3 * i + 1);
  }
  // Copies treat it as device memory, range-checked.
  int last = 0;
  VEK_REQUIRE(vekMemcpy(&last, m + n - 1, sizeof last, vekMemcpyDeviceToHost));
  CHECK(last == 3 * (n - 1) + 1);
  // Two ints from the last element cover bytes 3996 to 4003 of a 4000-byte allocation, so the copy
  // is refused for its last four bytes.
  CHECK(vekMemcpy(&last, m + n - 1, 2 * sizeof last, vekMemcpyDeviceToHost) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(m));
}

TEST_CASE("__managed__ variables are shared by the host and kernels", "[memory][managed]") {
  mCount = 5;
  int* dIn;
  int* dOut;
  VEK_REQUIRE(vekMalloc(&dIn, 32 * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&dOut, 32 * sizeof(int)));
  VEK_REQUIRE(vekMemset(dIn, 0, 32 * sizeof(int)));
  VEK_REQUIRE(vekLaunchKernelGGL(applyCoeffs, dim3(1), dim3(32), 0, nullptr, dIn, dOut, 32));
  VEK_REQUIRE(vekDeviceSynchronize());
  // No copy call moves the value in either direction: 37 needs the host's plain store of 5 to
  // reach the kernel and the kernel's change of 32 to be visible to a plain host read.
  CHECK(mCount == 5 + 32);
  vekPointerAttribute_t a;
  VEK_REQUIRE(vekPointerGetAttributes(&a, &mCount));
  CHECK(a.type == vekMemoryTypeDevice);  // a device variable, as __device__ ones
  VEK_REQUIRE(vekFree(dIn));
  VEK_REQUIRE(vekFree(dOut));
}

TEST_CASE("vekMallocManaged checks its arguments", "[memory][managed]") {
  struct Case {
    unsigned flags;
    vekError_t expected;
  };
  const Case c =
      GENERATE(Case{vekMemAttachGlobal, vekSuccess}, Case{vekMemAttachHost, vekSuccess},
               Case{0, vekErrorInvalidValue}, Case{3, vekErrorInvalidValue}, Case{4, vekErrorInvalidValue});
  INFO("flags " << c.flags);
  void* p = nullptr;
  CHECK(vekMallocManaged(&p, 64, c.flags) == c.expected);
  if (p) VEK_REQUIRE(vekFree(p));
  // In the rows that succeeded p still holds the freed address, so the null check below shows that
  // a zero size stores null. The flag is a valid one in each row, which leaves the size as the
  // only unusual argument.
  VEK_REQUIRE(vekMallocManaged(&p, 0, c.flags == 0 ? vekMemAttachGlobal : vekMemAttachHost));
  CHECK(p == nullptr);
  CHECK(vekMallocManaged(nullptr, 64) == vekErrorInvalidValue);
}

TEST_CASE("Prefetches and advice are checked, then accepted as hints", "[memory][managed]") {
  constexpr size_t kSize = 4096;
  char* m;
  VEK_REQUIRE(vekMallocManaged(&m, kSize));
  void* dev;
  VEK_REQUIRE(vekMalloc(&dev, kSize));
  // Creating and destroying a stream gives a handle value that was once valid, for the
  // stale-handle check near the end.
  vekStream_t gone;
  VEK_REQUIRE(vekStreamCreate(&gone));
  VEK_REQUIRE(vekStreamDestroy(gone));
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  struct Case {
    const char* what;
    const void* p;
    size_t count;
    int device;
    vekError_t expected;
  };
  // The rows sit at the limits: byte kSize - 1 with count 1 ends at the allocation's end, m + 1
  // with the full count ends one byte past it, n - 1 is the last device number and n the first one
  // refused.
  const Case cases[] = {Case{"whole allocation to device 0", m, kSize, 0, vekSuccess},
                        Case{"last byte to the host", m + kSize - 1, 1, vekCpuDeviceId, vekSuccess},
                        Case{"to the last device", m, kSize, n - 1, vekSuccess},
                        Case{"past the end", m + 1, kSize, 0, vekErrorInvalidValue},
                        Case{"zero count", m, 0, 0, vekErrorInvalidValue},
                        Case{"null pointer", nullptr, 16, 0, vekErrorInvalidValue},
                        Case{"device memory", dev, 16, 0, vekErrorInvalidValue},
                        Case{"no such device", m, kSize, n, vekErrorInvalidDevice},
                        Case{"negative device", m, kSize, -2, vekErrorInvalidDevice}};
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(vekMemPrefetchAsync(c.p, c.count, c.device, nullptr) == c.expected);
    CHECK(vekMemAdvise(c.p, c.count, vekMemAdviseSetPreferredLocation, c.device) == c.expected);
    CHECK(vekMemAdvise(c.p, c.count, vekMemAdviseUnsetAccessedBy, c.device) == c.expected);
    // Read-mostly advice names no device, so any device number passes.
    CHECK(vekMemAdvise(c.p, c.count, vekMemAdviseSetReadMostly, 999) ==
          (c.expected == vekErrorInvalidDevice ? vekSuccess : c.expected));
  }
  CHECK(vekMemPrefetchAsync(m, kSize, 0, gone) == vekErrorInvalidHandle);
  CHECK(vekMemAdvise(m, kSize, static_cast<vekMemoryAdvise>(0), 0) == vekErrorInvalidValue);
  CHECK(vekMemAdvise(m, kSize, static_cast<vekMemoryAdvise>(7), 0) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(dev));
  VEK_REQUIRE(vekFree(m));
}

// Run by CTest with VEK_EMU_MANAGED=1,0: the second device has no managed memory.
TEST_CASE("Managed memory is refused on a device without it", "[.no-managed]") {
  void* p = nullptr;
  VEK_REQUIRE(vekSetDevice(1));
  CHECK(vekMallocManaged(&p, 64) == vekErrorNotSupported);
  CHECK(p == nullptr);
  VEK_REQUIRE(vekSetDevice(0));
  VEK_REQUIRE(vekMallocManaged(&p, 64));
  // Device 1 exists, since vekSetDevice accepted it above, yet a prefetch or advice that names it
  // gets the same error as a device number out of range.
  CHECK(vekMemPrefetchAsync(p, 64, 1, nullptr) == vekErrorInvalidDevice);
  CHECK(vekMemAdvise(p, 64, vekMemAdviseSetAccessedBy, 1) == vekErrorInvalidDevice);
  VEK_REQUIRE(vekMemPrefetchAsync(p, 64, 0, nullptr));
  VEK_REQUIRE(vekFree(p));
}
