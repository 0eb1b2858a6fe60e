// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Peers: access queries, enabling and disabling, copies between devices in
// stream order while both devices run kernels, and vekMemcpyDefault.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "host_work_kernels.h"
#include "test_util.h"

namespace {

// Must stay a multiple of 64 and of 16: addOneBelow runs as kN / 64 = 4 blocks of 64, and the 2-D
// calls treat a buffer as kN / 16 = 16 rows of 16 ints.
constexpr unsigned kN = 256;
// Handed to delayedFill to keep it running while the host issues the next calls. If the fill ended
// sooner, the ordering tests would pass without testing any order.
constexpr unsigned kSleepUs = 20000;

int deviceCount() {
  int n = 0;
  REQUIRE(vekGetDeviceCount(&n) == vekSuccess);
  return n;
}

// kN ints on one device.
struct Buffer {
  int device;
  int* p = nullptr;
  // Memory comes from the current device, so d is made current for the allocation. Device 0 is
  // current afterwards, whatever was before; a test that needs another device must select it after
  // building its buffers.
  explicit Buffer(int d, int fill = 0) : device(d) {
    REQUIRE(vekSetDevice(d) == vekSuccess);
    REQUIRE(vekMalloc(&p, kN * sizeof(int)) == vekSuccess);
    std::vector<int> v(kN, fill);
    REQUIRE(vekMemcpy(p, v.data(), kN * sizeof(int), vekMemcpyHostToDevice) == vekSuccess);
    REQUIRE(vekSetDevice(0) == vekSuccess);
  }
  // The result is dropped because a failing REQUIRE throws, and an exception leaving a destructor
  // would end the program. This also runs while a failed test unwinds.
  ~Buffer() { vekFree(p); }
  // Every element, or -1 when they differ.
  int value() {
    std::vector<int> v(kN);
    REQUIRE(vekMemcpy(v.data(), p, kN * sizeof(int), vekMemcpyDeviceToHost) == vekSuccess);
    // A buffer filled evenly with -1 looks the same as a mixed one, so -1 is no usable expected
    // value.
    for (int x : v)
      if (x != v[0]) return -1;
    return v[0];
  }
};

}  // namespace

TEST_CASE("Every device can access every other one, not itself", "[peer]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  const int n = deviceCount();
  struct Row {
    int device, peer;
    vekError_t expected;
    int can;
  };
  // Asking about the device itself succeeds with the answer 0, unlike enabling itself, which is an
  // error. Index n is the first past the last device.
  const Row rows[] = {
      {0, 1, vekSuccess, 1},
      {1, 0, vekSuccess, 1},
      {0, 0, vekSuccess, 0},
      {1, 1, vekSuccess, 0},
      {0, n, vekErrorInvalidDevice, 0},
      {-1, 0, vekErrorInvalidDevice, 0},
  };
  for (const Row& r : rows) {
    CAPTURE(r.device, r.peer);
    int can = -1;
    CHECK(vekDeviceCanAccessPeer(&can, r.device, r.peer) == r.expected);
    if (r.expected == vekSuccess) CHECK(can == r.can);
  }
  CHECK(vekDeviceCanAccessPeer(nullptr, 0, 1) == vekErrorInvalidValue);
}

TEST_CASE("Peer access is enabled once per direction and disabled once", "[peer]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  const int n = deviceCount();
  struct Step {
    const char* name;
    // Made current before the step; access is enabled from this device to the peer, so 0 to 1 and
    // 1 to 0 are separate states.
    int current;
    bool enable;
    int peer;
    unsigned flags;
    vekError_t expected;
  };
  // The steps share state, so their order matters: each expected result depends on the ones
  // before. After "disable", 0 to 1 is off while 1 to 0 is still on, which the repeated enable
  // from device 1 shows. By the end both directions are off again.
  const Step steps[] = {
      {"enable", 0, true, 1, 0, vekSuccess},
      {"enable twice", 0, true, 1, 0, vekErrorPeerAccessAlreadyEnabled},
      {"the other direction is its own", 1, true, 0, 0, vekSuccess},
      {"disable", 0, false, 1, 0, vekSuccess},
      {"disable twice", 0, false, 1, 0, vekErrorPeerAccessNotEnabled},
      {"the other direction stays enabled", 1, true, 0, 0, vekErrorPeerAccessAlreadyEnabled},
      {"disable the other direction", 1, false, 0, 0, vekSuccess},
      {"disable one never enabled", 0, false, 1, 0, vekErrorPeerAccessNotEnabled},
      {"enable itself", 0, true, 0, 0, vekErrorInvalidDevice},
      {"disable itself", 0, false, 0, 0, vekErrorInvalidDevice},
      {"enable a device that does not exist", 0, true, n, 0, vekErrorInvalidDevice},
      {"disable a device that does not exist", 0, false, -1, 0, vekErrorInvalidDevice},
      {"flags not 0", 0, true, 1, 1, vekErrorInvalidValue},
      {"refused flags enabled nothing", 0, false, 1, 0, vekErrorPeerAccessNotEnabled},
  };
  for (const Step& s : steps) {
    CAPTURE(s.name);
    VEK_REQUIRE(vekSetDevice(s.current));
    CHECK((s.enable ? vekDeviceEnablePeerAccess(s.peer, s.flags) : vekDeviceDisablePeerAccess(s.peer)) ==
          s.expected);
  }
  // A reset ends the device's context and the peers it enabled.
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekDeviceEnablePeerAccess(0, 0));
  VEK_REQUIRE(vekDeviceReset());
  // Success here is the proof: had the reset kept the peer, this would give
  // vekErrorPeerAccessAlreadyEnabled.
  VEK_REQUIRE(vekDeviceEnablePeerAccess(0, 0));
  // Leaves no peer enabled for the tests that follow.
  VEK_REQUIRE(vekDeviceDisablePeerAccess(0));
  VEK_REQUIRE(vekSetDevice(0));
}

// Peer access is not enabled here; the copies are expected to work without it.
TEST_CASE("Peer copies copy between and within devices, synchronously and in stream order", "[peer]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  struct Row {
    const char* name;
    int dstDevice, srcDevice;
    int streamDevice;  // -1: the synchronous form; else a stream created there
  };
  const Row rows[] = {
      {"0 to 1", 1, 0, -1},
      {"1 to 0", 0, 1, -1},
      {"within 1", 1, 1, -1},
      {"0 to 1 on a stream of 0", 1, 0, 0},
      {"0 to 1 on a stream of 1", 1, 0, 1},
      {"1 to 0 on a stream of 1", 0, 1, 1},
  };
  for (const Row& r : rows) {
    CAPTURE(r.name);
    // New buffers for each row, so a 42 in the destination can come just from this row's copy.
    Buffer src(r.srcDevice, 42), dst(r.dstDevice, 0);
    if (r.streamDevice < 0) {
      VEK_REQUIRE(vekMemcpyPeer(dst.p, r.dstDevice, src.p, r.srcDevice, kN * sizeof(int)));
    } else {
      // A stream belongs to the device that is current when it is created.
      VEK_REQUIRE(vekSetDevice(r.streamDevice));
      vekStream_t s;
      VEK_REQUIRE(vekStreamCreate(&s));
      VEK_REQUIRE(vekMemcpyPeerAsync(dst.p, r.dstDevice, src.p, r.srcDevice, kN * sizeof(int), s));
      // The asynchronous copy may still be running until this returns, and value() below reads the
      // destination.
      VEK_REQUIRE(vekStreamSynchronize(s));
      VEK_REQUIRE(vekStreamDestroy(s));
      VEK_REQUIRE(vekSetDevice(0));
    }
    CHECK(dst.value() == 42);
  }
}

TEST_CASE("Peer copies check devices, pointers and ranges", "[peer]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  const int n = deviceCount();
  Buffer a(0), b(1);
  std::vector<int> host(kN);
  vekStream_t dead;
  // Created and destroyed at once to get a stale handle for the check after the loop.
  VEK_REQUIRE(vekStreamCreate(&dead));
  VEK_REQUIRE(vekStreamDestroy(dead));
  const size_t all = kN * sizeof(int);
  struct Row {
    const char* name;
    void* dst;
    int dstDevice;
    const void* src;
    int srcDevice;
    size_t size;
    vekError_t expected;
  };
  // Each device index must match where its pointer lies. Ranges are in bytes: b.p + 1 with all
  // 1024 bytes ends 4 bytes past the buffer, while one byte at offset 1023 still fits. A size of
  // zero lifts the null and range checks but not the device check.
  const Row rows[] = {
      {"destination device does not exist", b.p, n, a.p, 0, all, vekErrorInvalidDevice},
      {"source device does not exist", b.p, 1, a.p, -1, all, vekErrorInvalidDevice},
      {"destination on the other device", b.p, 0, a.p, 0, all, vekErrorInvalidDevicePointer},
      {"source on the other device", b.p, 1, a.p, 1, all, vekErrorInvalidDevicePointer},
      {"host memory as the source", b.p, 1, host.data(), 0, all, vekErrorInvalidDevicePointer},
      {"past the destination's end", b.p + 1, 1, a.p, 0, all, vekErrorInvalidValue},
      {"past the source's end", b.p, 1, a.p + 1, 0, all, vekErrorInvalidValue},
      {"a null pointer", nullptr, 1, a.p, 0, all, vekErrorInvalidValue},
      {"zero bytes, null pointers", nullptr, 1, nullptr, 0, 0, vekSuccess},
      {"zero bytes at the end", b.p + kN, 1, a.p + kN, 0, 0, vekSuccess},
      {"zero bytes still checks devices", nullptr, n, nullptr, 0, 0, vekErrorInvalidDevice},
      {"the last byte", reinterpret_cast<char*>(b.p) + all - 1, 1, a.p, 0, 1, vekSuccess},
  };
  for (const Row& r : rows) {
    CAPTURE(r.name);
    CHECK(vekMemcpyPeer(r.dst, r.dstDevice, r.src, r.srcDevice, r.size) == r.expected);
    // The null stream is used here, and refusals are expected from the call itself, not from a
    // later synchronize.
    CHECK(vekMemcpyPeerAsync(r.dst, r.dstDevice, r.src, r.srcDevice, r.size, nullptr) == r.expected);
  }
  VEK_REQUIRE(vekDeviceSynchronize());
  // Everything but the stream is valid, so the stale handle is the one reason to refuse.
  CHECK(vekMemcpyPeerAsync(b.p, 1, a.p, 0, all, dead) == vekErrorInvalidHandle);
  CHECK(b.value() == 0);  // nothing refused was copied
}

TEST_CASE("Copies between devices keep stream order while both devices run kernels", "[peer]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  Buffer a(0), b(1), c(1);
  vekStream_t s0, s1;
  vekEvent_t copied;
  // The current device decides where each stream is created: s1 on device 1, s0 on device 0.
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekStreamCreate(&s1));
  VEK_REQUIRE(vekSetDevice(0));
  VEK_REQUIRE(vekStreamCreate(&s0));
  VEK_REQUIRE(vekEventCreate(&copied));
  // Device 1 is busy with a kernel of its own while device 0 fills a slowly
  // and copies it to device 1; device 1 then adds one to the copy.
  VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, s1, c.p, 9, kN, kSleepUs));
  VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, s0, a.p, 5, kN, kSleepUs));
  // Queued behind the fill on s0, so it must carry 5 and not the initial 0.
  VEK_REQUIRE(vekMemcpyPeerAsync(b.p, 1, a.p, 0, kN * sizeof(int), s0));
  VEK_REQUIRE(vekEventRecord(copied, s0));
  // Ties the two streams together. Without it the add could run before the copy arrives, making 0
  // + 1 = 1 that the copy then overwrites with 5; in order, the result is 5 + 1 = 6.
  VEK_REQUIRE(vekStreamWaitEvent(s1, copied, 0));
  VEK_REQUIRE(vekLaunchKernelGGL(addOneBelow, dim3(kN / 64), dim3(64), 0, s1, b.p, kN));
  // Waiting for s1 is enough to read b, since s1 itself waits for the copy on s0.
  VEK_REQUIRE(vekStreamSynchronize(s1));
  CHECK(b.value() == 6);
  CHECK(c.value() == 9);
  // Both streams are drained before a section starts, with a at 5 and b at 6. Catch2 runs the
  // whole test again for each section, so neither sees the other's changes.
  VEK_REQUIRE(vekStreamSynchronize(s0));

  SECTION("the synchronous copy waits for the destination device's work") {
    VEK_REQUIRE(vekSetDevice(1));
    VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, nullptr, b.p, 1, kN, kSleepUs));
    VEK_REQUIRE(vekSetDevice(0));
    // Must come after the pending fill on device 1, though device 0 is current. If it went first,
    // the fill would land last and leave 1 instead of 5.
    VEK_REQUIRE(vekMemcpyPeer(b.p, 1, a.p, 0, kN * sizeof(int)));
    CHECK(b.value() == 5);
  }
  SECTION("the synchronous copy waits for the source device's work") {
    VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, nullptr, a.p, 3, kN, kSleepUs));
    VEK_REQUIRE(vekSetDevice(1));
    // Here the source is the busy one: a copy that did not wait would read the old 5 instead of 3.
    VEK_REQUIRE(vekMemcpyPeer(b.p, 1, a.p, 0, kN * sizeof(int)));
    VEK_REQUIRE(vekSetDevice(0));
    CHECK(b.value() == 3);
  }
  VEK_REQUIRE(vekEventDestroy(copied));
  VEK_REQUIRE(vekStreamDestroy(s0));
  VEK_REQUIRE(vekStreamDestroy(s1));
}

// Each call runs while device 1's null stream is still filling its buffer
// with 7, from device 0; it must come after the fill.
TEST_CASE("Synchronous sets and 2-D copies wait for the device whose memory they touch", "[peer][memory]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  struct Row {
    const char* what;
    int want;  // in device 1's buffer after the call, or read from it
    // Selects what is compared: the host vector for a call that reads the buffer, the buffer
    // itself for one that sets it.
    bool reads;
  };
  // A set that ran before the fill would end up overwritten with 7, and a copy that ran before it
  // would read the initial 1.
  const Row rows[] = {{"vekMemset", 0, false}, {"vekMemset2D", 0, false}, {"vekMemcpy2D from it", 7, true}};
  for (const Row& r : rows) {
    CAPTURE(r.what);
    Buffer b(1, 1);
    std::vector<int> h(kN, -1);
    // The row is both pitch and width in the 2-D calls, so 16 rows of 64 bytes cover all 1024
    // bytes without gaps.
    const size_t all = kN * sizeof(int), row = 16 * sizeof(int);
    VEK_REQUIRE(vekSetDevice(1));
    VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, nullptr, b.p, 7, kN, kSleepUs));
    VEK_REQUIRE(vekSetDevice(0));
    const std::string what = r.what;
    if (what == "vekMemset") VEK_REQUIRE(vekMemset(b.p, 0, all));
    if (what == "vekMemset2D") VEK_REQUIRE(vekMemset2D(b.p, row, 0, row, kN / 16));
    if (what == "vekMemcpy2D from it")
      VEK_REQUIRE(vekMemcpy2D(h.data(), row, b.p, row, row, kN / 16, vekMemcpyDeviceToHost));
    if (r.reads)
      CHECK(h == std::vector<int>(kN, r.want));
    else
      CHECK(b.value() == r.want);
  }
}

TEST_CASE("vekMemcpyDefault finds the direction from the pointers", "[peer][memory]") {
  if (deviceCount() < 2) SKIP("needs two devices");
  const bool async = GENERATE(false, true);
  CAPTURE(async);
  // Four different fills, 11, 22, 33 and 0, so that a copy from the wrong side shows in the value.
  Buffer a(0, 11), b(1, 22);
  std::vector<int> h1(kN, 33), h2(kN, 0);
  const size_t all = kN * sizeof(int);
  // Gives both forms one contract: on success the copy has finished, and a refusal is returned as
  // it came from the call. The asynchronous form goes to the current device's null stream.
  auto copy = [&](void* dst, const void* src, size_t size) {
    if (!async) return vekMemcpy(dst, src, size, vekMemcpyDefault);
    const vekError_t e = vekMemcpyAsync(dst, src, size, vekMemcpyDefault, nullptr);
    return e != vekSuccess ? e : vekStreamSynchronize(nullptr);
  };
  SECTION("host to device, then back") {
    VEK_REQUIRE(copy(a.p, h1.data(), all));
    CHECK(a.value() == 33);
    VEK_REQUIRE(copy(h2.data(), b.p, all));
    CHECK(h2 == std::vector<int>(kN, 22));
  }
  SECTION("between devices, either way, from device 0") {
    VEK_REQUIRE(copy(b.p, a.p, all));
    CHECK(b.value() == 11);
    // Clears the 11 that a already held, so the 11 checked below must have come back from b.
    VEK_REQUIRE(vekMemset(a.p, 0, all));
    VEK_REQUIRE(copy(a.p, b.p, all));
    CHECK(a.value() == 11);
  }
  SECTION("host to host") {
    VEK_REQUIRE(copy(h2.data(), h1.data(), all));
    CHECK(h2 == h1);
  }
  SECTION("ranges are checked on the side the pointer lies in") {
    // One int into the buffer, the full size runs 4 bytes past its end; the next line does the
    // same on the source side.
    CHECK(copy(b.p + 1, h1.data(), all) == vekErrorInvalidValue);
    CHECK(copy(h2.data(), a.p + 1, all) == vekErrorInvalidValue);
    // Still the initial 22, so the refused copy wrote none of its range.
    CHECK(b.value() == 22);
    CHECK(copy(nullptr, nullptr, 0) == vekSuccess);
  }
  // The asynchronous form keeps its own stream's order only, as on GPUs.
  if (!async) SECTION("a synchronous copy from another device's memory waits for that device's work") {
      VEK_REQUIRE(vekSetDevice(1));
      VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(64), 0, nullptr, b.p, 7, kN, kSleepUs));
      VEK_REQUIRE(vekSetDevice(0));
      VEK_REQUIRE(copy(h2.data(), b.p, all));
      // The fill's 7, not the 22 that b held before it.
      CHECK(h2 == std::vector<int>(kN, 7));
    }
}
