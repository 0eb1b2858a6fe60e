// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The multi-device launch, run by CTest with 1, 2 and 8 devices.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "kernels.h"
#include "test_util.h"

namespace {

// Starts kernels on several devices with one vekExtLaunchMultiKernelMultiDevice call and checks
// both the results and the refusals. For the good launch, a PerDevice entry keeps one device's
// stream, buffers and argument array together; args holds the addresses of the entry's own fields,
// so entries must stay in place until the launch has returned. The streams are then waited on one
// by one and the outputs compared with the host's squares. For the refusals, a faulty record
// follows a good one, and a mark in device memory tells whether the good one ran.
struct PerDevice {
  vekStream_t stream = nullptr;
  float* in = nullptr;
  float* out = nullptr;
  void* args[3];
};

}  // namespace

TEST_CASE("One call launches a kernel on every device", "[multidevice]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n >= 1);
  if (n > 8) n = 8;
  unsigned long count = 1000000;
  std::vector<float> host(count);
  for (unsigned long i = 0; i < count; ++i) host[i] = static_cast<float>(i) + 1.618f;
  // Sized once and not grown afterwards, since the launch records point into these entries.
  std::vector<PerDevice> dev(n);
  std::vector<vekLaunchParams> list(n);
  for (int i = 0; i < n; ++i) {
    VEK_REQUIRE(vekSetDevice(i));
    VEK_REQUIRE(vekStreamCreateWithFlags(&dev[i].stream, vekStreamNonBlocking));
    VEK_REQUIRE(vekMalloc(&dev[i].in, count * sizeof(float)));
    VEK_REQUIRE(vekMalloc(&dev[i].out, count * sizeof(float)));
    VEK_REQUIRE(vekMemcpy(dev[i].in, host.data(), count * sizeof(float), vekMemcpyHostToDevice));
    // The smallest input is 1.618, so no expected square is zero and an element the kernel skipped
    // cannot match by chance.
    VEK_REQUIRE(vekMemset(dev[i].out, 0, count * sizeof(float)));
    dev[i].args[0] = &dev[i].out;
    dev[i].args[1] = &dev[i].in;
    dev[i].args[2] = &count;
    // 512 * 256 gives 131072 threads for 1000000 elements, so threads have to handle more than one
    // element for the whole output to be right.
    list[i] = vekLaunchParams{
        reinterpret_cast<const void*>(&squareKernel), dim3(512), dim3(256), dev[i].args, 0, dev[i].stream};
  }
  VEK_REQUIRE(vekExtLaunchMultiKernelMultiDevice(list.data(), n, 0));
  std::vector<float> result(count);
  for (int i = 0; i < n; ++i) {
    // The copy below names no stream, so the kernel's own stream is waited on first.
    VEK_REQUIRE(vekStreamSynchronize(dev[i].stream));
    VEK_REQUIRE(vekSetDevice(i));
    VEK_REQUIRE(vekMemcpy(result.data(), dev[i].out, count * sizeof(float), vekMemcpyDeviceToHost));
    // The comparison is exact: the device's product must round to the same float as the host's.
    for (unsigned long j = 0; j < count; ++j) REQUIRE(result[j] == host[j] * host[j]);
    VEK_REQUIRE(vekStreamDestroy(dev[i].stream));
    VEK_REQUIRE(vekFree(dev[i].in));
    VEK_REQUIRE(vekFree(dev[i].out));
  }
  VEK_REQUIRE(vekSetDevice(0));
}

TEST_CASE("A bad multi-device list is refused before any launch starts", "[multidevice]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n >= 1);
  int* marks;
  VEK_REQUIRE(vekMalloc(&marks, sizeof(int)));
  VEK_REQUIRE(vekMemset(marks, 0, sizeof(int)));
  vekStream_t s0;
  VEK_REQUIRE(vekStreamCreate(&s0));
  void* argv[] = {&marks};
  void** args = argv;
  const void* k = reinterpret_cast<const void*>(&markBlocks);
  const vekLaunchParams good{k, dim3(1), dim3(1), args, 0, s0};
  int notAKernel = 0;
  // Generators keep their values across the runs of a test case: the
  // records are built from the case in each run.
  enum Fault { NullStream, SameDevice, NoKernel, BigBlock };
  struct Case {
    const char* name;
    Fault fault;
    vekError_t expected;
  };
  const Case c =
      GENERATE(Case{"second record on the null stream", NullStream, vekErrorInvalidValue},
               Case{"second record on the same device", SameDevice, vekErrorInvalidDevice},
               Case{"second record has no kernel", NoKernel, vekErrorInvalidDeviceFunction},
               Case{"second record has an oversized block", BigBlock, vekErrorInvalidConfiguration});
  INFO(c.name);
  // An unchanged copy is already the SameDevice fault, as both records use s0. The other faults
  // keep that duplicate stream or replace it with null, so with two devices their own error must
  // win over vekErrorInvalidDevice.
  vekLaunchParams second = good;
  if (c.fault == NullStream) second.stream = nullptr;
  if (c.fault == NoKernel) second.func = &notAKernel;
  if (c.fault == BigBlock) second.blockDim = dim3(2048);
  // The good record comes first, so a launch that started records while still checking the list
  // would already have run it.
  vekLaunchParams two[2] = {good, second};
  // With one device a second record is one too many, whatever it holds.
  CHECK(vekExtLaunchMultiKernelMultiDevice(two, 2, 0) == (n < 2 ? vekErrorInvalidValue : c.expected));
  VEK_REQUIRE(vekDeviceSynchronize());
  int h = -1;
  VEK_REQUIRE(vekMemcpy(&h, marks, sizeof h, vekMemcpyDeviceToHost));
  // h starts at -1 and marks at 0, so reading 0 means that the copy happened and the good record
  // did not leave its mark.
  CHECK(h == 0);
  vekLaunchParams one[1] = {good};
  // These calls spoil one argument at a time: the list, the count, then the last argument.
  CHECK(vekExtLaunchMultiKernelMultiDevice(nullptr, 1, 0) == vekErrorInvalidValue);
  CHECK(vekExtLaunchMultiKernelMultiDevice(one, 0, 0) == vekErrorInvalidValue);
  CHECK(vekExtLaunchMultiKernelMultiDevice(one, 1, 4) == vekErrorInvalidValue);
  VEK_REQUIRE(vekStreamDestroy(s0));
  VEK_REQUIRE(vekFree(marks));
}
