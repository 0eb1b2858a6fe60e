// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that write just past the end of an allocation fault instead of
// landing in a neighbour or in slack nobody checks. Each write runs in a
// child process (this program again), since the fault may end it.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernels.h"
#include "test_util.h"

// The child: VEK_RT_STORE="<allocation size> <offset>" stores one byte at
// that offset from a kernel and prints what the launch gave.
TEST_CASE("store child", "[.store-child]") {
  const char* spec = std::getenv("VEK_RT_STORE");
  REQUIRE(spec);
  size_t size = 0;
  long offset = 0;
  REQUIRE(sscanf(spec, "%zu %ld", &size, &offset) == 2);
  char* d;
  VEK_REQUIRE(vekMalloc(&d, size));
  vekError_t e = vekLaunchKernelGGL(storeByte, dim3(1), dim3(1), 0, nullptr, d, offset, char(7));
  if (e == vekSuccess) e = vekDeviceSynchronize();
  printf("store=%s\n", vekGetErrorName(e));
  fflush(stdout);
}

TEST_CASE("A kernel's write just past the end of an allocation faults", "[memory]") {
  struct Case {
    size_t size;
    long offset;
    bool faults;
  };
  // Below 64 KiB the page nobody may touch begins at the size rounded up to
  // 256 bytes; larger allocations may leave up to 15 x 256 bytes of slack
  // before it (their offset within a page rotates).
  const Case c = GENERATE(Case{256, 255, false}, Case{256, 256, true}, Case{100, 99, false},
                          Case{100, 256, true}, Case{4096, 4096, true}, Case{4096, 4100, true},
                          Case{65000, 65024, true}, Case{size_t(1) << 20, (long(1) << 20) - 1, false},
                          Case{size_t(1) << 20, (long(1) << 20) + 3840, true}, Case{4000000, 3999999, false},
                          Case{4000000, 4000000 + 3840, true});  // a huge-page mapping
  const std::string spec = std::to_string(c.size) + " " + std::to_string(c.offset);
  INFO("allocation of " << c.size << " bytes, store at offset " << c.offset);
  const vektest::ChildResult r =
      vektest::runChild({"/proc/self/exe", "[.store-child]"}, {{"VEK_RT_STORE", spec}});
  INFO(r.output);
  if (!c.faults) {
    CHECK(r.status == 0);
    CHECK(r.output.find("store=vekSuccess") != std::string::npos);
  } else {
    // Ended by the fault (a signal, or a sanitizer's report), or the launch reports it.
    const bool reported = r.output.find("store=vekErrorIllegalAddress") != std::string::npos;
    CHECK((r.status != 0 || reported));
    CHECK(r.output.find("store=vekSuccess") == std::string::npos);
  }
}
