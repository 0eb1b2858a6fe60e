// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Shared memory no launch could provide, refused when compiling: by the
// block pass, which lays out the frame, and without it (VEKCC_CXX set) from
// discovery's count.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <filesystem>
#include <string>

#include "test_util.h"

TEST_CASE("shared memory over a block's limit or outside any work-item is a compile error naming it",
          "[vekcc][shared]") {
  struct Case {
    const char* which;
    const char* withPass;     // empty: compiles
    const char* withoutPass;  // empty: compiles; null: not tried (extern __shared__ needs the pass)
  };
  const Case c = GENERATE(
      Case{
          "1",
          "kernel 'over_limit(char*)' uses 65600 bytes of static __shared__ memory (over_limit(char*)::big_a "
          "(40000 bytes), over_limit(char*)::big_b (25600 bytes)), more than the device's 65536 bytes per "
          "block",
          "kernel 'over_limit(char*)' uses 65600 bytes of static __shared__ memory (over_limit(char*)::big_a "
          "(40000 bytes), over_limit(char*)::big_b (25600 bytes)), more than the device's 65536 bytes per "
          "block"},
      // The frame aligns each kernel's extent to 16 bytes; discovery adds sizes.
      Case{"2",
           "kernel 'over_with_table(float*)' uses 65552 bytes of static __shared__ memory (shared_table "
           "(65536 "
           "bytes), over_with_table(float*)::extra (4 bytes))",
           "kernel 'over_with_table(float*)' uses 65540 bytes of static __shared__ memory "
           "(over_with_table(float*)::extra (4 bytes), shared_table (65536 bytes))"},
      Case{"3", "extern __shared__ array 'dynamic_part' is used by a namespace-scope initialiser", nullptr},
      Case{"4", "", ""});
  // vekcc keeps its pass when VEKCC_CXX names the clang the pass was built
  // for (a build whose host compiler is that clang): no run without it then.
  std::error_code ec;
  const bool hostIsDevice =
      !std::string(DEVICE_CXX).empty() && std::filesystem::equivalent(HOST_CXX, DEVICE_CXX, ec);
  for (const bool pass : {true, false}) {
    if (pass && std::string(DEVICE_CXX).empty()) continue;  // vekcc was built without the block pass
    if (!pass && hostIsDevice) continue;
    const char* says = pass ? c.withPass : c.withoutPass;
    if (!says) continue;
    const std::string dir = vektest::scratchDir(std::string("shared-misuse-") + c.which);
    for (const char* mode : {"-c", "--genco"}) {
      const std::string out = dir + "/s.out";
      std::vector<std::string> cmd = {"env", "VEKCC_NO_CACHE=1"};
      if (!pass) cmd.push_back("VEKCC_CXX=" HOST_CXX);
      for (const std::string& w :
           {std::string(VEKCC_PATH), std::string("--offload-arch=vxd120"), std::string("-DBAD=") + c.which,
            std::string(VEKCC_TEST_DATA "/shared_misuse.cc"), std::string("-o"), out, std::string(mode)})
        cmd.push_back(w);
      const auto r = vektest::runCommand(cmd);
      INFO((pass ? "block pass " : "no block pass ") << mode << ": " << r.err);
      if (*says) {
        CHECK(r.status != 0);
        CHECK(r.err.find(says) != std::string::npos);
        CHECK_FALSE(vektest::exists(out));
      } else {
        CHECK(r.status == 0);
      }
    }
  }
}
