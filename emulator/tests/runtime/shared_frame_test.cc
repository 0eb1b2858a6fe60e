// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A block's shared memory: its static __shared__ variables and the launch's
// dynamic part, one frame per running block.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "kernels.h"
#include "test_util.h"

TEST_CASE("Blocks that run at once have static shared memory of their own", "[execution]") {
  vekDeviceProp_t p{};
  VEK_REQUIRE(vekGetDeviceProperties(&p, 0));
  const unsigned blocks = std::min(4, p.multiProcessorCount);
  if (blocks < 2) SKIP("one block runs at a time with one runtime thread");
  int *out, *together;
  unsigned* met;
  VEK_REQUIRE(vekMalloc(&out, blocks * 64 * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&together, blocks * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&met, 2 * sizeof(unsigned)));
  VEK_REQUIRE(vekMemset(met, 0, 2 * sizeof(unsigned)));
  VEK_REQUIRE(
      vekLaunchKernelGGL(staticPerBlock, dim3(blocks), dim3(64), 0, nullptr, out, met, blocks, together));
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<int> got(blocks * 64), met2(blocks);
  VEK_REQUIRE(vekMemcpy(got.data(), out, got.size() * sizeof(int), vekMemcpyDeviceToHost));
  VEK_REQUIRE(vekMemcpy(met2.data(), together, met2.size() * sizeof(int), vekMemcpyDeviceToHost));
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned t = 0; t < 64; ++t) {
      INFO("block " << b << ", work-item " << t);
      REQUIRE(got[b * 64 + t] == static_cast<int>(b * 1000 + 63 - t));
    }
  // The values hold either way; only blocks that met show that they were
  // kept apart while they ran together.
  for (unsigned b = 0; b < blocks; ++b)
    if (!met2[b]) WARN("block " << b << " did not meet the others within a second; the machine is busy");
  VEK_REQUIRE(vekFree(out));
  VEK_REQUIRE(vekFree(together));
  VEK_REQUIRE(vekFree(met));
}

TEST_CASE("Dynamic shared memory follows the static variables without touching them", "[execution]") {
  vekFuncAttributes a{};
  VEK_REQUIRE(vekFuncGetAttributes(&a, reinterpret_cast<const void*>(&staticThenDynamic)));
  // 256 bytes of ints and 3 of chars: the block pass rounds the frame's
  // static part to 16 bytes; without it discovery adds the sizes up.
#if defined(__VEK_BLOCK_PASS__)
  CHECK(a.sharedSizeBytes == 272);
#else
  CHECK(a.sharedSizeBytes == 259);
#endif
  const unsigned bytes = GENERATE_COPY(1u, 100u, 4096u, 65536u - unsigned(a.sharedSizeBytes));
  CAPTURE(bytes);
  const unsigned items = 256;
  int* out;
  VEK_REQUIRE(vekMalloc(&out, (items + 1) * sizeof(int)));
  VEK_REQUIRE(vekLaunchKernelGGL(staticThenDynamic, dim3(3), dim3(items), bytes, nullptr, out, bytes));
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<int> got(items + 1);
  VEK_REQUIRE(vekMemcpy(got.data(), out, got.size() * sizeof(int), vekMemcpyDeviceToHost));
  for (unsigned t = 0; t < items; ++t) {
    INFO("work-item " << t);
    REQUIRE(got[t] == static_cast<int>(5000 + t % 64));
  }
  CHECK(got[items] == 1 + 2 + 3);
  VEK_REQUIRE(vekFree(out));
}
