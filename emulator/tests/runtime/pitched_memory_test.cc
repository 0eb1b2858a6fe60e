// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Pitched memory: vekMallocPitch, 2-D copies and sets, their pitch, width
// and range checks.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <vector>

#include "host_api_kernels.h"
#include "test_util.h"

// Drives rows of bytes through pitched device allocations and compares what comes back with values
// worked out on the host. The tests share no state: each makes its own allocation, addresses row y
// at y * pitch with the pitch the runtime returned, and frees it at the end. The first two fix the
// allocator's rounding and refusals, the next follows data from host to device, through a kernel
// and a set, and back, and the fourth walks a table of range limits. The last repeats the round
// trip in a stream held at its start, so that order and the moment of reading show.
TEST_CASE("vekMallocPitch gives 256-byte rows at least as wide as asked", "[memory][pitch]") {
  struct Case {
    size_t width, height, pitch;
  };
  // The pitch is the width rounded up to a multiple of 256: 256 stays as it is, 257 needs 512 and
  // 1000 needs 1024.
  const Case c = GENERATE(Case{1, 1, 256}, Case{256, 3, 256}, Case{257, 2, 512}, Case{1000, 7, 1024});
  INFO(c.width << " x " << c.height);
  void* p = nullptr;
  size_t pitch = 0;
  VEK_REQUIRE(vekMallocPitch(&p, &pitch, c.width, c.height));
  CHECK(pitch == c.pitch);
  CHECK(reinterpret_cast<uintptr_t>(p) % 256 == 0);
  // Every row, padding included, is the caller's.
  VEK_REQUIRE(vekMemset(p, 0x11, pitch * c.height));
  // The range ends exactly at pitch * height: for 257 x 2 a set of 1024 bytes passes and one of
  // 1025 is refused.
  CHECK(vekMemset(p, 0x11, pitch * c.height + 1) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(p));
}

TEST_CASE("vekMallocPitch of nothing and its argument checks", "[memory][pitch]") {
  // Starts as a non-null value, so the null check after the first call shows that the call itself
  // wrote the pointer.
  void* p = reinterpret_cast<void*>(1);
  size_t pitch = 1;
  VEK_REQUIRE(vekMallocPitch(&p, &pitch, 0, 5));
  CHECK(p == nullptr);
  VEK_REQUIRE(vekMallocPitch(&p, &pitch, 5, 0));
  CHECK(p == nullptr);
  CHECK(vekMallocPitch(nullptr, &pitch, 5, 5) == vekErrorInvalidValue);
  CHECK(vekMallocPitch(&p, nullptr, 5, 5) == vekErrorInvalidValue);
  // Rounding SIZE_MAX up to a multiple of 256 would wrap to a tiny size; the request must fail
  // instead.
  CHECK(vekMallocPitch(&p, &pitch, SIZE_MAX, 1) == vekErrorOutOfMemory);
  // Here the width needs no rounding, but width times height is about twice what size_t holds, so
  // the product has to be checked too.
  CHECK(vekMallocPitch(&p, &pitch, 1024, SIZE_MAX / 512) == vekErrorOutOfMemory);
}

TEST_CASE("2-D copies move rows between pitches; kernels and sets touch only the width", "[memory][pitch]") {
  constexpr size_t w = 100, h = 6;
  unsigned char* dev;
  size_t pitch;
  VEK_REQUIRE(vekMallocPitch(&dev, &pitch, w, h));
  VEK_REQUIRE(vekMemset(dev, 0xEE, pitch * h));  // padding that must stay
  // Differs from both the width and the device pitch, so a copy that stepped either side by the
  // wrong amount would shift the rows after the first.
  const size_t hostPitch = w + 3;
  std::vector<unsigned char> host(hostPitch * h, 0);
  // Values stay within 0 to 56, and rows use separate ranges (row 2 holds 20 to 26), so a
  // misplaced row shows. Even after the kernel adds one they stay below the 0x5A and 0xEE markers.
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) host[y * hostPitch + x] = static_cast<unsigned char>(y * 10 + x % 7);
  VEK_REQUIRE(vekMemcpy2D(dev, pitch, host.data(), hostPitch, w, h, vekMemcpyHostToDevice));
  VEK_REQUIRE(vekLaunchKernelGGL(bumpRows, dim3(1, h), dim3(128), 0, nullptr, dev, pitch, int(w), int(h)));
  // Stops one row short, so the last row proves that the height is respected as well as the
  // five-byte width.
  VEK_REQUIRE(vekMemset2D(dev + 90, pitch, 0x5A, 5, h - 1));
  std::vector<unsigned char> whole(pitch * h);
  // A flat copy of the whole allocation brings the padding along, which a 2-D copy would skip.
  VEK_REQUIRE(vekMemcpy(whole.data(), dev, whole.size(), vekMemcpyDeviceToHost));
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < pitch; ++x) {
      INFO("row " << y << ", byte " << x);
      // Row 2, byte 10 was written as 20 + 3 and bumped once, so 24 is expected; from byte 100 on
      // the first fill must survive.
      int expected = x >= w ? 0xEE : (y * 10 + x % 7 + 1);
      if (y < h - 1 && x >= 90 && x < 95) expected = 0x5A;
      REQUIRE(int(whole[y * pitch + x]) == expected);
    }
  }
  // Back through another pitch, device to device, then to the host.
  unsigned char* packed;
  VEK_REQUIRE(vekMalloc(&packed, w * h));
  VEK_REQUIRE(vekMemcpy2D(packed, w, dev, pitch, w, h, vekMemcpyDeviceToDevice));
  std::vector<unsigned char> out(w * h);
  VEK_REQUIRE(vekMemcpy2D(out.data(), w, packed, w, w, h, vekMemcpyDefault));
  // Row 5, column 1 lies outside the set columns: 50 + 1, plus the kernel's 1, gives 52.
  CHECK(int(out[w * (h - 1) + 1]) == int((h - 1) * 10 + 1 + 1));
  VEK_REQUIRE(vekFree(packed));
  VEK_REQUIRE(vekFree(dev));
}

TEST_CASE("2-D copies and sets check pitch, width, direction and the rows' range", "[memory][pitch]") {
  constexpr size_t w = 64, h = 4;
  char* dev;
  size_t pitch;
  VEK_REQUIRE(vekMallocPitch(&dev, &pitch, w, h));
  const size_t size = pitch * h;
  std::vector<char> host(size);
  struct Case {
    const char* what;
    void* dst;
    size_t dpitch;
    size_t width, height;
    // An int rather than the enum, so that the table can hold a direction that does not exist.
    int kind;
    vekError_t expected;
  };
  char* d = dev;
  char* hp = host.data();
  // With a pitch of 256 the allocation is 1024 bytes. Starting at 192, the fourth row covers 960
  // to 1023 and just fits; one byte later it does not. In the overflow case two pitches plus 64
  // bytes wrap around to 62 in 64 bits, which would pass a check made on the wrapped sum.
  const Case cases[] = {
      Case{"every row", d, pitch, w, h, vekMemcpyHostToDevice, vekSuccess},
      Case{"the last row ends at the allocation's end", d + pitch - w, pitch, w, h, vekMemcpyHostToDevice,
           vekSuccess},
      Case{"one byte more", d + pitch - w + 1, pitch, w, h, vekMemcpyHostToDevice, vekErrorInvalidValue},
      Case{"one row more", d, pitch, w, h + 1, vekMemcpyHostToDevice, vekErrorInvalidValue},
      Case{"width larger than the pitch", d, w - 1, w, 2, vekMemcpyHostToDevice, vekErrorInvalidPitchValue},
      Case{"width equal to the pitch", d, w, w, 2, vekMemcpyHostToDevice, vekSuccess},
      Case{"zero width", d, pitch, 0, h, vekMemcpyHostToDevice, vekSuccess},
      Case{"zero height", d, pitch, w, 0, vekMemcpyHostToDevice, vekSuccess},
      Case{"null destination", nullptr, pitch, w, h, vekMemcpyHostToDevice, vekErrorInvalidValue},
      Case{"host memory as the device side", hp, pitch, w, h, vekMemcpyHostToDevice,
           vekErrorInvalidDevicePointer},
      Case{"rows that overflow the address space", d, SIZE_MAX / 2, w, 3, vekMemcpyHostToDevice,
           vekErrorInvalidValue},
      Case{"no such kind", d, pitch, w, h, 5, vekErrorInvalidMemcpyDirection}};
  for (const Case& c : cases) {
    INFO(c.what);
    const auto kind = static_cast<vekMemcpyKind>(c.kind);
    // The source is host memory packed at the width, except where the case
    // is the width against the pitch.
    const size_t spitch = c.width ? c.width : 1;
    CHECK(vekMemcpy2D(c.dst, c.dpitch, host.data(), spitch, c.width, c.height, kind) == c.expected);
    CHECK(vekMemcpy2DAsync(c.dst, c.dpitch, host.data(), spitch, c.width, c.height, kind, nullptr) ==
          c.expected);
    // Lets an accepted copy finish before the next case reuses the same buffers.
    VEK_REQUIRE(vekStreamSynchronize(nullptr));
    // A set checks the same way; it has no direction.
    if (c.kind == vekMemcpyHostToDevice)
      CHECK(vekMemset2D(c.dst, c.dpitch, 1, c.width, c.height) == c.expected);
  }
  // The source's pitch is checked as the destination's.
  CHECK(vekMemcpy2D(hp, w, dev, w - 1, w, h, vekMemcpyDeviceToHost) == vekErrorInvalidPitchValue);
  // The last row ends at 1 + 3 * 256 + 64 = 833, inside the 1024 bytes. Starting a whole pitch in,
  // as the next check does, puts the fourth row at 1024, past the end.
  CHECK(vekMemcpy2D(hp, w, dev + 1, pitch, w, h, vekMemcpyDeviceToHost) == vekSuccess);
  CHECK(vekMemcpy2D(hp, w, dev + pitch, pitch, w, h, vekMemcpyDeviceToHost) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(dev));
}

TEST_CASE("Asynchronous 2-D copies run in stream order and read pageable rows at the call",
          "[memory][pitch][stream]") {
  const int rate = vektest::wallClockRate();
  int *open, *opened;
  VEK_REQUIRE(vekMallocManaged(&open, sizeof(int)));
  VEK_REQUIRE(vekMallocManaged(&opened, sizeof(int)));
  *open = *opened = 0;
  constexpr size_t w = 40, h = 3, spitch = 50;
  std::vector<unsigned char> src(spitch * h, 7);
  unsigned char* dev;
  size_t pitch;
  VEK_REQUIRE(vekMallocPitch(&dev, &pitch, w, h));
  VEK_REQUIRE(vekMemset(dev, 0, pitch * h));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // Goes first in the stream, so the copies and the kernel queued after it stay pending while the
  // host changes the source.
  VEK_REQUIRE(vekLaunchKernelGGL(gate, dim3(1), dim3(1), 0, s, open, opened, rate));
  VEK_REQUIRE(vekMemcpy2DAsync(dev, pitch, src.data(), spitch, w, h, vekMemcpyHostToDevice, s));
  VEK_REQUIRE(vekLaunchKernelGGL(bumpRows, dim3(1, h), dim3(64), 0, s, dev, pitch, int(w), int(h)));
  // Must outlive the pending copy into it, which completes only once the stream is synchronised.
  std::vector<unsigned char> back(w * h, 0);
  VEK_REQUIRE(vekMemcpy2DAsync(back.data(), w, dev, pitch, w, h, vekMemcpyDeviceToHost, s));
  // Overwrites the source while its copy is still queued; the bytes to arrive are those present at
  // the call.
  std::fill(src.begin(), src.end(), 1);
  CHECK(back[0] == 0);  // held behind the gate
  openGate(open);
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(*opened == 1);
  for (size_t i = 0; i < back.size(); ++i) {
    INFO("byte " << i);
    // 7 from the source plus the kernel's 1. A late read of the source would give 2, and a kernel
    // that ran before the upload would leave 7.
    REQUIRE(int(back[i]) == 8);
  }
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(dev));
  VEK_REQUIRE(vekFree(open));
  VEK_REQUIRE(vekFree(opened));
}
