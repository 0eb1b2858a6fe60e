// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Shared memory no launch could provide, refused when compiling.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

#include "test_util.h"

TEST_CASE("shared memory over a block's limit or outside any work-item is a compile error naming it",
          "[vekcc][shared]") {
  if (std::string(DEVICE_CXX).empty()) SKIP("vekcc was built without the block pass");
  struct Case {
    const char* which;
    const char* says;  // empty: compiles
  };
  const Case c = GENERATE(
      Case{"1",
           "kernel 'over_limit(char*)' uses 65600 bytes of static __shared__ memory (over_limit(char*)::big_a "
           "(40000 bytes), over_limit(char*)::big_b (25600 bytes)), more than the device's 65536 bytes per block"},
      Case{"2",
           "kernel 'over_with_table(float*)' uses 65552 bytes of static __shared__ memory (shared_table (65536 "
           "bytes), over_with_table(float*)::extra (4 bytes))"},
      Case{"3", "extern __shared__ array 'dynamic_part' is used by a namespace-scope initialiser"},
      Case{"4", ""});
  const std::string dir = vektest::scratchDir(std::string("shared-misuse-") + c.which);
  for (const char* mode : {"-c", "--genco"}) {
    const std::string out = dir + "/s.out";
    const auto r = vektest::runCommand({"env", "VEKCC_NO_CACHE=1", VEKCC_PATH, "--offload-arch=vxd120",
                                        std::string("-DBAD=") + c.which, VEKCC_TEST_DATA "/shared_misuse.cc",
                                        "-o", out, mode});
    INFO(mode << ": " << r.err);
    if (*c.says) {
      CHECK(r.status != 0);
      CHECK(r.err.find(c.says) != std::string::npos);
      CHECK_FALSE(vektest::exists(out));
    } else {
      CHECK(r.status == 0);
    }
  }
}
