// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's settings: flags reach the block pass on their own command line,
// and a flag and its variable that disagree resolve as `vekcc --help` says.
#include <sys/stat.h>

#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <sstream>

#include "test_util.h"

using vektest::runCommand;

namespace {

// Both tests run the real vekcc as a child process through runCommand and judge it by its exit
// status and by what it prints on stderr. The verbose log shows the compiler command lines and
// remarks, so a setting counts as applied when its -mllvm option or macro appears there. Each test
// compiles the one kernel that writeKernel puts in its own scratch folder, and skips when
// DEVICE_CXX is empty, as the block pass is what prints the expected remarks.
const std::string kVekcc = VEKCC_PATH;

const char kKernel[] =
    "#include \"vek/vek_runtime.h\"\n"
    "extern \"C\" __global__ void copy(float* a, float* b) {\n"
    "  b[threadIdx.x] = a[threadIdx.x];\n"
    "}\n";

std::string writeKernel(const std::string& dir) {
  std::string src = dir + "/k.cpp";
  // sizeof counts the terminating NUL, so the range stops one short of it and the file ends with
  // the newline after the closing brace.
  vektest::writeBytes(src, std::vector<uint8_t>(kKernel, kKernel + sizeof kKernel - 1));
  return src;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST_CASE("flags reach the block pass with no vekcc variable in any environment", "[vekcc][settings]") {
  if (std::string(DEVICE_CXX).empty()) SKIP("vekcc was built without the block pass");
  const std::string dir = vektest::scratchDir("settings-flags");
  const std::string src = writeKernel(dir);
  REQUIRE(mkdir((dir + "/tmp").c_str(), 0700) == 0);
  // Each compiler vekcc runs leaves the environment it got.
  const std::string launcher = dir + "/launcher.sh";
  const std::string dump = dir + "/env.txt";
  // The launcher appends its environment and an END line, then execs the compiler command it was
  // given, so the compiler replaces the shell and vekcc sees the compiler's own exit status.
  const std::string script = "#!/bin/sh\nenv >> '" + dump + "'\necho END >> '" + dump + "'\nexec \"$@\"\n";
  vektest::writeBytes(launcher, std::vector<uint8_t>(script.begin(), script.end()));
  REQUIRE(chmod(launcher.c_str(), 0700) == 0);
  const char* path = std::getenv("PATH");
  // env -i passes on just the variables listed here, so a VEKCC_ variable in the dump could only
  // have been set by vekcc itself.
  const auto r =
      runCommand({"env", "-i", std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                  "XDG_CACHE_HOME=" + dir + "/xdg", "TMPDIR=" + dir + "/tmp", kVekcc,
                  "--vekcc-host-launcher=" + launcher, "--vekcc-fibers", "--vekcc-no-check",
                  "--vekcc-verbose", "--offload-arch=vxd120", src, "-o", dir + "/k.code", "--genco"});
  INFO(r.err);
  REQUIRE(r.status == 0);
  CHECK(has(r.err, "remark: kernel copy: fibers: VEKCC_FIBERS=1 when compiled"));
  CHECK(has(r.err, "-mllvm -vek-fibers"));
  CHECK(has(r.err, "-mllvm -vek-no-check"));
  CHECK_FALSE(has(r.err, "-D__VEK_CHECKED__"));

  std::istringstream env(vektest::readText(dump));
  int compilers = 0;
  bool sawTmp = false;
  for (std::string line; std::getline(env, line);) {
    INFO(line);
    // rfind with position 0 matches at the start of the line only, so a VEKCC_ inside another
    // variable's value does not count.
    CHECK(line.rfind("VEKCC_", 0) != 0);
    if (line == "END") {
      ++compilers;
      // Each END closes one compiler's environment. Resetting sawTmp afterwards keeps one
      // compiler's TMPDIR from vouching for the next.
      CHECK(sawTmp);
      sawTmp = false;
    }
    // The compilers' temporaries go to vekcc's private folder.
    if (line.rfind("TMPDIR=", 0) == 0) sawTmp = line.rfind("TMPDIR=" + dir + "/tmp/vekcc-", 0) == 0;
  }
  // The count also catches a missing or empty dump, which would skip every check in the loop.
  CHECK(compilers >= 3);  // discovery, preprocessing, the image
}

TEST_CASE("a flag wins over its variable, which is still checked", "[vekcc][settings]") {
  if (std::string(DEVICE_CXX).empty()) SKIP("vekcc was built without the block pass");
  const std::string dir = vektest::scratchDir("settings-precedence");
  const std::string src = writeKernel(dir);
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> flags;
    std::vector<std::string> present, absent;  // in vekcc's log
  };
  const Case cases[] = {
      {{},
       {},
       {"-D__VEK_CHECKED__=1", "remark: kernel copy: block function"},
       {"-vek-fibers", "-vek-no-check"}},
      {{"VEKCC_FIBERS=1"}, {}, {"-mllvm -vek-fibers"}, {}},
      {{"VEKCC_FIBERS=0"}, {"--vekcc-fibers"}, {"-mllvm -vek-fibers"}, {}},
      {{"VEKCC_CHECK=0"}, {}, {"-mllvm -vek-no-check"}, {"-D__VEK_CHECKED__"}},
      {{"VEKCC_CHECK=1"}, {"--vekcc-no-check"}, {"-mllvm -vek-no-check"}, {"-D__VEK_CHECKED__"}},
      {{"VEKCC_BLOCK_PASS_REPORT=0"},
       {"--vekcc-verbose"},
       {"-Rpass=vek-block", "remark: kernel copy: block function"},
       {}},
      {{"VEKCC_BLOCK_PASS_DUMP=2"}, {}, {"-mllvm -vek-block-dump=before-loops"}, {}},
  };
  for (const Case& c : cases) {
    // With the cache off each row really compiles, so the log holds the command lines that the
    // rows look for.
    std::vector<std::string> cmd = {"env", "VEKCC_NO_CACHE=1"};
    cmd.insert(cmd.end(), c.env.begin(), c.env.end());
    cmd.push_back(kVekcc);
    cmd.insert(cmd.end(), c.flags.begin(), c.flags.end());
    // The report row passes --vekcc-verbose itself, to show that it beats
    // VEKCC_BLOCK_PASS_REPORT=0. The other rows need it just to get a log to search.
    if (c.flags.empty() || c.flags[0] != "--vekcc-verbose") cmd.push_back("--vekcc-verbose");
    cmd.insert(cmd.end(), {"--offload-arch=vxd120", src, "-o", dir + "/k.code", "--genco"});
    const auto r = runCommand(cmd);
    INFO((c.env.empty() ? "" : c.env[0]) << " " << (c.flags.empty() ? "" : c.flags[0]) << "\n" << r.err);
    REQUIRE(r.status == 0);
    for (const auto& p : c.present) CHECK(has(r.err, p));
    for (const auto& a : c.absent) CHECK_FALSE(has(r.err, a));
  }

  // A variable a flag overrides must still parse.
  const auto bad = runCommand({"env", "VEKCC_FIBERS=yes", kVekcc, "--vekcc-fibers", "--offload-arch=vxd120",
                               src, "-o", dir + "/k.code", "--genco"});
  CHECK(bad.status == 1);
  CHECK(has(bad.err, "vekcc: error: VEKCC_FIBERS='yes' is not a value vekcc understands: use 0 or 1"));
}
