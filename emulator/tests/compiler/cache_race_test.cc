// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A source edited while vekcc builds it: the object of the new text must
// never be filed under the old text's key.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <string>

#include "test_util.h"

namespace {

// The two texts have the same length and differ only in the kernel's name and the value stored, so
// the file's size cannot tell them apart, but a search for the name in the object can.
const char kOld[] = "#include \"vek/vek_runtime.h\"\n__global__ void old_text_kernel(int* p) { p[0] = 1; }\n";
const char kNew[] = "#include \"vek/vek_runtime.h\"\n__global__ void new_text_kernel(int* p) { p[0] = 2; }\n";

// The length stops before the terminating NUL; sizeof would write that byte into the source too.
void write(const std::string& path, const char* text) {
  vektest::writeBytes(path, std::vector<uint8_t>(text, text + std::char_traits<char>::length(text)));
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace

TEST_CASE("a source edited between preprocessing and compiling is not cached under its old text",
          "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-race");
  const std::string src = dir + "/k.cc", edit = dir + "/k.cc.new";
  write(src, kOld);
  write(edit, kNew);
  // VEKCC_CXX puts a script in the compiler's place, which learns the real compiler and both paths
  // from the EDIT_ variables. XDG_CACHE_HOME keeps the cache inside the scratch directory, and the
  // stats command at the end must name the same one.
  const std::vector<std::string> env = {"env",
                                        "XDG_CACHE_HOME=" + dir + "/xdg",
                                        "VEKCC_CXX=sh " VEKCC_TEST_DATA "/edit_after_preprocess.sh",
                                        "EDIT_CXX_REAL=" HOST_CXX,
                                        "EDIT_FROM=" + edit,
                                        "EDIT_TO=" + src};
  auto genco = [&](const std::string& out) {
    std::vector<std::string> cmd = env;
    for (const std::string& w :
         {std::string(VEKCC_PATH), std::string("--offload-arch=vxd120"), std::string("--vekcc-verbose"), src,
          std::string("-o"), out, std::string("--genco")})
      cmd.push_back(w);
    return vektest::runCommand(cmd);
  };
  const auto raced = genco(dir + "/raced.code");
  INFO(raced.err);
  REQUIRE(raced.status == 0);
  REQUIRE_FALSE(vektest::exists(edit));  // the edit happened, after preprocessing
  // The raced build still succeeds and delivers what the compiler read, the new text; what it must
  // not do is file it.
  CHECK(contains(vektest::readBytes(dir + "/raced.code"), "new_text_kernel"));
  CHECK(raced.err.find("changed during the build") != std::string::npos);

  // The old text again: built from itself, not served the new text's object.
  write(src, kOld);
  // k.cc.new is gone by now, so no second edit disturbs this build.
  const auto again = genco(dir + "/again.code");
  INFO(again.err);
  REQUIRE(again.status == 0);
  // A hit here would mean the raced object had been filed under the old text's key.
  CHECK(again.err.find("cached in") == std::string::npos);
  const auto bytes = vektest::readBytes(dir + "/again.code");
  CHECK(contains(bytes, "old_text_kernel"));
  CHECK_FALSE(contains(bytes, "new_text_kernel"));

  const auto stats =
      vektest::runCommand({"env", "XDG_CACHE_HOME=" + dir + "/xdg", VEKCC_PATH, "--vekcc-cache-stats"});
  // The raced build is the one counted; the second, whose source held still, must not add to it.
  CHECK(stats.out.find("not stored       1") != std::string::npos);
}
