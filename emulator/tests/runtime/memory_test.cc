// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device memory: alignment, accounting and the checks on every pointer.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernels.h"
#include "test_util.h"

TEST_CASE("Allocations are 256-byte aligned and counted against the device's memory", "[memory]") {
  const size_t size = GENERATE(size_t(1), size_t(255), size_t(256), size_t(4097), size_t(1) << 20);
  size_t free0, total;
  VEK_REQUIRE(vekMemGetInfo(&free0, &total));
  CHECK(total == size_t(4) << 30);
  void* p = nullptr;
  VEK_REQUIRE(vekMalloc(&p, size));
  CHECK(reinterpret_cast<uintptr_t>(p) % 256 == 0);
  size_t free1;
  VEK_REQUIRE(vekMemGetInfo(&free1, &total));
  // The charge is the size rounded up to a multiple of 256: sizes 1, 255 and 256 each cost 256
  // bytes, and 4097 costs 17 * 256 = 4352.
  CHECK(free0 - free1 == (size + 255) / 256 * 256);
  VEK_REQUIRE(vekFree(p));
  VEK_REQUIRE(vekMemGetInfo(&free1, &total));
  CHECK(free1 == free0);
}

TEST_CASE("Allocations beyond the device's memory fail with vekErrorOutOfMemory", "[memory]") {
  void* p = nullptr;
  CHECK(vekMalloc(&p, (size_t(4) << 30) + 1) == vekErrorOutOfMemory);
  CHECK(vekGetLastError() == vekErrorOutOfMemory);
  void* a = nullptr;
  VEK_REQUIRE(vekMalloc(&a, size_t(3) << 30));  // accounting only: pages are never touched
  // 2 GiB would fit into the device's 4 GiB by itself; it fails because the 3 GiB allocation is
  // still counted and leaves at most 1 GiB.
  CHECK(vekMalloc(&p, size_t(2) << 30) == vekErrorOutOfMemory);
  VEK_REQUIRE(vekFree(a));
  // A non-null start value lets the check tell a stored null from a pointer that was left alone.
  void* z = &a;
  VEK_REQUIRE(vekMalloc(&z, 0));
  CHECK(z == nullptr);
  CHECK(vekMalloc(nullptr, 16) == vekErrorInvalidValue);
}

TEST_CASE("Copies and sets are checked against the allocation they touch", "[memory]") {
  char* d;
  VEK_REQUIRE(vekMalloc(&d, 100));
  std::vector<char> h(200);
  // Generators keep their values across the runs of a test case, so the
  // cases name offsets into this run's buffers rather than pointers.
  enum Side { Dev, Host, Null };
  struct Case {
    const char* name;
    Side dstSide;
    size_t dstOff;
    Side srcSide;
    size_t srcOff;
    size_t size;
    vekMemcpyKind kind;
    vekError_t expected;
  };
  // With a 100-byte device allocation the limits are 60 + 40 = 100, which passes, and 60 + 41, 50
  // + 51 and 90 + 20, which do not. The rows with a cast kind stay within both buffers, so the
  // direction alone causes their error.
  const Case c = GENERATE(
      Case{"exactly the allocation", Dev, 0, Host, 0, 100, vekMemcpyHostToDevice, vekSuccess},
      Case{"to the last byte from inside", Dev, 60, Host, 0, 40, vekMemcpyHostToDevice, vekSuccess},
      Case{"one byte past the end", Dev, 60, Host, 0, 41, vekMemcpyHostToDevice, vekErrorInvalidValue},
      Case{"read past the end", Host, 0, Dev, 0, 101, vekMemcpyDeviceToHost, vekErrorInvalidValue},
      Case{"host memory as the device side", Host, 0, Host, 100, 10, vekMemcpyDeviceToHost,
           vekErrorInvalidDevicePointer},
      Case{"device to device past the end", Dev, 0, Dev, 50, 51, vekMemcpyDeviceToDevice,
           vekErrorInvalidValue},
      Case{"unknown direction", Dev, 0, Host, 0, 10, static_cast<vekMemcpyKind>(7),
           vekErrorInvalidMemcpyDirection},
      Case{"the direction after vekMemcpyDefault", Dev, 0, Host, 0, 10, static_cast<vekMemcpyKind>(5),
           vekErrorInvalidMemcpyDirection},
      Case{"default direction, past the end", Dev, 90, Host, 0, 20, vekMemcpyDefault, vekErrorInvalidValue},
      Case{"default direction, host to host", Host, 0, Host, 100, 100, vekMemcpyDefault, vekSuccess},
      Case{"null source", Dev, 0, Null, 0, 10, vekMemcpyHostToDevice, vekErrorInvalidValue});
  auto at = [&](Side side, size_t off) -> char* {
    return side == Dev ? d + off : side == Host ? h.data() + off : nullptr;
  };
  const struct {
    const char* name;
    char* dst;
    const char* src;
    size_t size;
    vekMemcpyKind kind;
    vekError_t expected;
  } r{c.name, at(c.dstSide, c.dstOff), at(c.srcSide, c.srcOff), c.size, c.kind, c.expected};
  INFO(r.name);
  CHECK(vekMemcpy(r.dst, r.src, r.size, r.kind) == r.expected);
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // The asynchronous form reports the same error from the call itself, and the stream stays
  // usable: the synchronize after a refused copy has to succeed.
  CHECK(vekMemcpyAsync(r.dst, r.src, r.size, r.kind, s) == r.expected);
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
  // These checks don't depend on the row. 50 + 51 runs one byte past the allocation, a host
  // address is refused as no device pointer at all, and 50 + 50 ends exactly at the limit.
  CHECK(vekMemset(d + 50, 0, 51) == vekErrorInvalidValue);
  CHECK(vekMemset(h.data(), 0, 1) == vekErrorInvalidDevicePointer);
  VEK_REQUIRE(vekMemset(d + 50, 7, 50));
  VEK_REQUIRE(vekFree(d));
}

TEST_CASE("Frees of unknown, inner or freed pointers are refused", "[memory]") {
  char* d;
  VEK_REQUIRE(vekMalloc(&d, 1000));
  int local = 0;
  CHECK(vekFree(&local) == vekErrorInvalidDevicePointer);
  CHECK(vekFree(d + 8) == vekErrorInvalidDevicePointer);
  VEK_REQUIRE(vekFree(d));
  CHECK(vekFree(d) == vekErrorInvalidDevicePointer);
  // After the free the address belongs to no allocation, so the error is the one for an unknown
  // pointer, not the one for a bad range.
  CHECK(vekMemcpy(&local, d, sizeof local, vekMemcpyDeviceToHost) == vekErrorInvalidDevicePointer);
  VEK_REQUIRE(vekFree(nullptr));
}

TEST_CASE("Copies on a stream run in order with its kernels", "[memory]") {
  const int rate = vektest::wallClockRate();
  int *counter, *out;
  VEK_REQUIRE(vekMalloc(&counter, sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, sizeof(int)));
  // Zeroing the counter first means that a 7 can come only from the copy queued on the stream
  // below.
  VEK_REQUIRE(vekMemset(counter, 0, sizeof(int)));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreateWithFlags(&s, vekStreamNonBlocking));
  int h = -1, seven = 7;
  VEK_REQUIRE(vekMemcpyAsync(counter, &seven, sizeof seven, vekMemcpyHostToDevice, s));
  // The kernel is passed 100 ms to spend, so a copy back that did not wait for it would read out
  // too early and miss the 7.
  VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, counter, out, 0, rate, 100));
  VEK_REQUIRE(vekMemcpyAsync(&h, out, sizeof h, vekMemcpyDeviceToHost, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(h == 7);
  VEK_REQUIRE(vekMemsetAsync(out, 0, sizeof(int), s));
  // h still holds 7 from the first part, so reading 0 shows that the queued set ran before this
  // copy.
  VEK_REQUIRE(vekMemcpyAsync(&h, out, sizeof h, vekMemcpyDeviceToHost, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(h == 0);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(counter));
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("Memory of one device can be copied while another is current", "[memory]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  if (n < 2) SKIP("needs two devices");
  int* d1;
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekMalloc(&d1, sizeof(int)));
  VEK_REQUIRE(vekSetDevice(0));
  int v = 42, r = 0;
  // Device 0 is current, so the runtime has to find the owner from the address; the free below
  // works the same way.
  VEK_REQUIRE(vekMemcpy(d1, &v, sizeof v, vekMemcpyHostToDevice));
  VEK_REQUIRE(vekMemcpyDtoH(&r, d1, sizeof r));
  CHECK(r == 42);
  VEK_REQUIRE(vekFree(d1));
}

TEST_CASE("vekMemset writes the low byte of its value", "[memory]") {
  unsigned char* d;
  VEK_REQUIRE(vekMalloc(&d, 64));
  VEK_REQUIRE(vekMemset(d, 0x1234, 64));
  // Overwrites bytes 60 to 63, so h[59] and h[60] check both sides of the border between the two
  // sets.
  VEK_REQUIRE(vekMemset(d + 60, -1, 4));
  unsigned char h[64];
  VEK_REQUIRE(vekMemcpy(h, d, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[0] == 0x34);
  CHECK(h[59] == 0x34);
  CHECK(h[60] == 0xff);
  CHECK(h[63] == 0xff);
  VEK_REQUIRE(vekFree(d));
}

TEST_CASE("Device memory passed as the host side of a copy is range-checked all the same", "[memory]") {
  // Two small neighbours: a copy that ran past the first would land in the
  // slack behind it or in the second.
  char *small, *next, *big;
  VEK_REQUIRE(vekMalloc(&small, 16));
  VEK_REQUIRE(vekMalloc(&next, 16));
  VEK_REQUIRE(vekMalloc(&big, 4096));
  VEK_REQUIRE(vekMemset(small, 1, 16));
  VEK_REQUIRE(vekMemset(next, 2, 16));
  VEK_REQUIRE(vekMemset(big, 3, 4096));
  std::vector<char> h(4096, 9);
  enum Side { Small, Big, Host };
  struct Case {
    const char* name;
    Side dst, src;
    vekMemcpyKind kind;
  };
  const Case c =
      GENERATE(Case{"device to host, destination is device memory", Small, Big, vekMemcpyDeviceToHost},
               Case{"host to device, source is device memory", Big, Small, vekMemcpyHostToDevice},
               Case{"host to host, destination is device memory", Small, Host, vekMemcpyHostToHost},
               Case{"host to host, source is device memory", Host, Small, vekMemcpyHostToHost});
  INFO(c.name);
  auto at = [&](Side side) { return side == Small ? small : side == Big ? big : h.data(); };
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // The other side of each row holds 4096 bytes, so just small's 16 are exceeded: by one byte, by
  // a few that stay in the slack, and by enough to reach past it.
  for (const size_t size : {size_t(17), size_t(64), size_t(4096)}) {
    INFO(size << " bytes");
    CHECK(vekMemcpy(at(c.dst), at(c.src), size, c.kind) == vekErrorInvalidValue);
    CHECK(vekMemcpyAsync(at(c.dst), at(c.src), size, c.kind, s) == vekErrorInvalidValue);
  }
  // Waits before the read back, so a copy that had been queued despite its error would show in the
  // bytes.
  VEK_REQUIRE(vekStreamSynchronize(s));
  // Nothing was written: neither the allocation nor its neighbour.
  char back[16];
  VEK_REQUIRE(vekMemcpy(back, small, 16, vekMemcpyDeviceToHost));
  for (char v : back) REQUIRE(v == 1);
  VEK_REQUIRE(vekMemcpy(back, next, 16, vekMemcpyDeviceToHost));
  for (char v : back) REQUIRE(v == 2);
  // Within its bounds the same copy works whatever the kind says.
  VEK_REQUIRE(vekMemcpy(at(c.dst), at(c.src), 16, c.kind));
  VEK_REQUIRE(vekMemcpyAsync(at(c.dst), at(c.src), 16, c.kind, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(small));
  VEK_REQUIRE(vekFree(next));
  VEK_REQUIRE(vekFree(big));
}

TEST_CASE("vekFree waits for work of another device that still reads the allocation", "[memory]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  if (n < 2) SKIP("needs two devices");
  const int rate = vektest::wallClockRate();
  // Big enough to be a mapping of its own, so a read after the free faults.
  const size_t size = size_t(8) << 20;
  VEK_REQUIRE(vekSetDevice(0));
  unsigned char* d0;
  VEK_REQUIRE(vekMalloc(&d0, size));
  VEK_REQUIRE(vekMemset(d0, 0x5c, size));
  std::vector<unsigned char> h(size, 0);
  VEK_REQUIRE(vekSetDevice(1));
  vekStream_t s1;
  VEK_REQUIRE(vekStreamCreate(&s1));
  // The kernel keeps s1 busy for 200 ms, so the copy queued behind it should not have started
  // reading d0 when vekFree is called.
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s1, rate, 200));
  VEK_REQUIRE(vekMemcpyAsync(h.data(), d0, size, vekMemcpyDeviceToHost, s1));
  VEK_REQUIRE(vekSetDevice(0));
  // The work to wait for is on a stream of device 1 while device 0 is current; a free that waited
  // for device 0 alone would release d0 under the copy.
  VEK_REQUIRE(vekFree(d0));
  VEK_REQUIRE(vekStreamSynchronize(s1));
  CHECK(h.front() == 0x5c);
  CHECK(h.back() == 0x5c);
  VEK_REQUIRE(vekStreamDestroy(s1));
}

TEST_CASE("Asynchronous copies read host memory before they return", "[memory]") {
  const int rate = vektest::wallClockRate();
  constexpr int kCopies = 16;
  int* d;
  VEK_REQUIRE(vekMalloc(&d, kCopies * sizeof(int)));
  std::vector<int> hostDst(kCopies, -1);
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // The copies queue behind a sleeping kernel; the source changes at once.
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 100));
  int v = 0;
  for (int i = 0; i < kCopies; ++i) {
    v = i;
    // v takes i, then 100 + i, then -7 while the copies are still queued behind the kernel. A copy
    // that read its source only when it ran would find a value stored later, not its own.
    VEK_REQUIRE(vekMemcpyAsync(d + i, &v, sizeof v, vekMemcpyHostToDevice, s));
    v = 100 + i;
    VEK_REQUIRE(vekMemcpyAsync(&hostDst[i], &v, sizeof v, vekMemcpyHostToHost, s));
    v = -7;
  }
  VEK_REQUIRE(vekStreamSynchronize(s));
  std::vector<int> back(kCopies, -1);
  VEK_REQUIRE(vekMemcpy(back.data(), d, kCopies * sizeof(int), vekMemcpyDeviceToHost));
  for (int i = 0; i < kCopies; ++i) {
    INFO("copy " << i);
    CHECK(back[i] == i);
    CHECK(hostDst[i] == 100 + i);
  }
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(d));
}

TEST_CASE("A free or reset while another thread copies the allocation waits for the copy or fails it cleanly",
          "[memory][threads]") {
  struct Case {
    const char* call;
    bool reset;
  };
  const Case c = GENERATE(Case{"vekFree", false}, Case{"vekDeviceReset", true});
  CAPTURE(c.call);
  const size_t bytes = size_t(16) << 20;
  std::vector<unsigned char> host(bytes);
  // Where the release lands among the copies varies with thread timing, so the race is run six
  // times, with a new fill value each time.
  for (int round = 1; round <= 6; ++round) {
    CAPTURE(round);
    unsigned char* d;
    VEK_REQUIRE(vekMalloc(&d, bytes));
    VEK_REQUIRE(vekMemset(d, round, bytes));
    std::atomic<bool> copying{false};
    // results and wholeCopies are plain variables: once the copier starts it alone writes them,
    // and this thread reads them after the join.
    std::vector<vekError_t> results;
    bool wholeCopies = true;
    std::thread copier([&] {
      for (int i = 0; i < 40; ++i) {
        // The flag goes up before the copy starts, so the release can land ahead of the first copy
        // as well as in the middle of it; results of nothing but refusals are accepted.
        copying.store(true);
        const vekError_t e = vekMemcpy(host.data(), d, bytes, vekMemcpyDeviceToHost);
        // When a round's first copy starts, host holds zero or an earlier round's value, so a
        // match at both ends means that copy delivered this round's data.
        if (e == vekSuccess) wholeCopies = wholeCopies && host[0] == round && host[bytes - 1] == round;
        results.push_back(e);
      }
    });
    while (!copying.load()) std::this_thread::yield();
    VEK_REQUIRE((c.reset ? vekDeviceReset() : vekFree(d)));
    copier.join();
    // Each copy ran whole before the memory went, or was refused after.
    CHECK(wholeCopies);
    bool gone = false;
    // Nothing is allocated while the copier runs, so the address can't become valid again: after
    // the first refusal each later result has to be a refusal too.
    for (vekError_t e : results) {
      CHECK((e == vekSuccess || e == vekErrorInvalidDevicePointer));
      if (gone) CHECK(e == vekErrorInvalidDevicePointer);
      gone = gone || e != vekSuccess;
    }
  }
}
