// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels that write just past the end of an allocation fault instead of
// landing in a neighbour or in slack nobody checks. Each write runs in a
// child process (this program again), so a fault that ended the process
// fails just its case.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_signals.h"
#include "kernels.h"
#include "test_util.h"

// The child: VEK_RT_STORE="<allocation size> <offset> <earlier>" makes
// <earlier> allocations of that size, then one more, stores one byte at that
// offset of the last from a kernel and prints the last one's address and
// what the launch gave.
TEST_CASE("store child", "[.store-child]") {
  const char* spec = std::getenv("VEK_RT_STORE");
  REQUIRE(spec);
  size_t size = 0;
  long offset = 0;
  int earlier = 0;
  REQUIRE(sscanf(spec, "%zu %ld %d", &size, &offset, &earlier) == 3);
  const vektest::RuntimeFaultSignals faultsToRuntime;
  char* d;
  for (int i = 0; i < earlier; ++i) VEK_REQUIRE(vekMalloc(&d, size));
  VEK_REQUIRE(vekMalloc(&d, size));
  printf("base=%p\n", static_cast<void*>(d));
  vekError_t e = vekLaunchKernelGGL(storeByte, dim3(1), dim3(1), 0, nullptr, d, offset, char(7));
  if (e == vekSuccess) e = vekDeviceSynchronize();
  printf("store=%s\n", vekGetErrorName(e));
  fflush(stdout);
}

TEST_CASE("A kernel's write just past the end of an allocation faults", "[memory]") {
  struct Case {
    size_t size;
    long offset;
    int earlier;  // live allocations of the same size before it
    bool faults;
  };
  // The page nobody may touch begins at the size rounded up to 256 bytes.
  // An allocation of 64 KiB or more that would start at the same offset
  // within a page as a live one leaves up to 15 x 256 bytes before it.
  const Case c = GENERATE(
      Case{256, 255, 0, false}, Case{256, 256, 0, true}, Case{100, 99, 0, false}, Case{100, 256, 0, true},
      Case{4096, 4096, 0, true}, Case{4096, 4100, 0, true}, Case{4096, 4096, 3, true},
      Case{65000, 65024, 0, true}, Case{size_t(1) << 20, (long(1) << 20) - 1, 0, false},
      Case{size_t(1) << 20, long(1) << 20, 0, true}, Case{size_t(1) << 20, (long(1) << 20) + 3840, 1, true},
      Case{size_t(1) << 20, (long(1) << 20) + 3840, 15, true}, Case{4000000, 3999999, 0, false},
      Case{4000000, 4000000, 0, true},  // a huge-page mapping
      Case{4000000, 4000000 + 3840, 2, true});
  const std::string spec =
      std::to_string(c.size) + " " + std::to_string(c.offset) + " " + std::to_string(c.earlier);
  INFO("allocation of " << c.size << " bytes after " << c.earlier << " others, store at offset " << c.offset);
  const vektest::ChildResult r =
      vektest::runChild({"/proc/self/exe", "[.store-child]"}, {{"VEK_RT_STORE", spec}});
  INFO(r.output);
  CHECK(r.status == 0);
  if (!c.faults) {
    CHECK(r.output.find("store=vekSuccess") != std::string::npos);
    return;
  }
  // The launch reports the fault and the runtime's line names the allocation.
  CHECK(r.output.find("store=vekErrorIllegalAddress") != std::string::npos);
  const size_t at = r.output.find("base=");
  REQUIRE(at != std::string::npos);
  const std::string base = r.output.substr(at + 5, r.output.find('\n', at) - at - 5);
  const std::string named = std::to_string(c.offset - long(c.size)) +
                            " bytes past the end of device allocation " + base + " (" +
                            std::to_string(c.size) + " bytes, device 0)";
  CAPTURE(named);
  CHECK(r.output.find(named) != std::string::npos);
}
