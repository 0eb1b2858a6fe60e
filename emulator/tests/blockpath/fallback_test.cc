// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels the block pass must leave on fibers: the launch log names the
// cause, and they behave as they did before block functions (results,
// divergent barriers, exceptions).
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device_array.h"
#include "fallback_kernels.h"
#include "launch_log.h"

using blockpath::contains;
using blockpath::containsNoCase;
using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// The number of the line of fallback_kernels.cc that ends with
// "// reason: <marker>", 0 if there is none.
int markedLine(const std::string& marker) {
  // Read when the test runs, so the numbers follow edits to the kernels. A file that cannot be
  // opened gives no lines and ends in the 0 below.
  std::ifstream f(VEK_BLOCKPATH_SOURCE_DIR "/fallback_kernels.cc");
  const std::string end = "// reason: " + marker;
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    ++n;
    // The size test keeps the subtraction from wrapping on lines shorter than the marker. The
    // marker must be the very end of the line, and the first match wins, so each marker may stand
    // on one line only.
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return n;
  }
  return 0;
}

// Checks that `kernel`'s launch ran on fibers for a reason naming one of
// `causes` (or for the reason of a build without block functions), and with
// debug information the source line marked `marker` (any line of the file
// when empty).
void checkFellBack(const Launched& run, const std::string& kernel, const std::vector<std::string>& causes,
                   const std::string& marker = "") {
  const std::string way = blockpath::loggedPath(run.log, kernel);
  INFO("standard error of the launch:\n" << run.log);
  CAPTURE(way);
  // In such a build the reason is the same for whichever kernel ran, so neither `causes` nor
  // `marker` applies.
  if (!blockpath::compiledWithBlockFunctions()) {
    CHECK(way == "fibers: " + blockpath::reasonWithoutBlockFunctions());
    return;
  }
  CHECK(way.rfind("fibers: ", 0) == 0);
  bool named = false;
  // One match is enough, which lets a case list alternative wordings, such as "alloca" or
  // "dynamic".
  for (const std::string& c : causes) named = named || containsNoCase(way, c);
  CHECK(named);
#if VEK_BLOCKPATH_DEBUG_INFO
  if (marker.empty()) {
    CHECK(contains(way, "fallback_kernels.cc:"));
  } else {
    const int line = markedLine(marker);
    REQUIRE(line > 0);
    CHECK(contains(way, "fallback_kernels.cc:" + std::to_string(line)));
  }
#else
  (void)marker;
#endif
}

// `launch` fixes the kernel's extra argument and `host` computes the expected value for that same
// argument, so the two must change together. `host` sees the input of one block, with `t` counted
// inside it.
struct Case {
  const char* name;
  const char* kernel;
  std::vector<std::string> causes;  // one of them in the reason, any case
  const char* marker;               // of the line the reason names ("": any)
  std::function<Launched(const int* in, int* out, unsigned n, unsigned blocks)> launch;
  std::function<int(const std::vector<int>& block, unsigned t)> host;
};

// `in` is a single block and `t` must be below its size: in a block of 16, item 0 gets in[15].
int reversed(const std::vector<int>& in, unsigned t) {
  return in[in.size() - 1 - t];
}

}  // namespace

TEST_CASE("Kernels that must fall back run on fibers and say why and give the host's results", "[fallback]") {
  const Case c = GENERATE(
      Case{"barrier in divergent control flow (every item reaches it here)",
           "divergentBarrier",
           {"divergent"},
           "divergent",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             // The limit equals the block size, so no item skips the barrier and the launch can
             // succeed.
             return launchLogged(divergentBarrier, dim3(blocks), dim3(n), 0, in, out, static_cast<int>(n));
           },
           reversed},
      Case{"barriers in a recursive helper",
           "recursiveBarrier",
           {"recursi"},
           "",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             // Depth 3 is the 3 in the host's (t + 3) below.
             return launchLogged(recursiveBarrier, dim3(blocks), dim3(n), 0, in, out, 3);
           },
           [](const std::vector<int>& in, unsigned t) { return in[(t + 3) % in.size()]; }},
      Case{"a call through a pointer",
           "indirectCall",
           {"indirect"},
           "indirect",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             // Index 1 picks `negate`, hence the minus sign in the host's function.
             return launchLogged(indirectCall, dim3(blocks), dim3(n), 0, in, out, 1);
           },
           [](const std::vector<int>& in, unsigned t) { return -reversed(in, t); }},
      Case{"a barrier in a weak helper",
           "barrierNotInlined",
           {"inline"},
           "not inlined",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             return launchLogged(barrierNotInlined, dim3(blocks), dim3(n), 0, in, out);
           },
           reversed},
      Case{"try and catch around a barrier",
           "catchAroundBarrier",
           {"exception"},
           "",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             // Item 5 exists in both block sizes used below and throws in each of the three
             // blocks, so each block has one -5.
             return launchLogged(catchAroundBarrier, dim3(blocks), dim3(n), 0, in, out, 5);
           },
           [](const std::vector<int>& in, unsigned t) { return t == 5 ? -5 : reversed(in, t); }},
      Case{"a private array sized at run time",
           "dynamicAlloca",
           {"alloca", "dynamic"},
           "alloca",
           [](const int* in, int* out, unsigned n, unsigned blocks) {
             return launchLogged(dynamicAlloca, dim3(blocks), dim3(n), 0, in, out, 3);
           },
           [](const std::vector<int>& in, unsigned t) { return 3 * reversed(in, t); }});
  CAPTURE(c.name);
  // Each case runs with both sizes. In the odd one the middle item, 16 of 33, reads back its own
  // slot.
  const unsigned n = GENERATE(16u, 33u);
  const unsigned blocks = 3;
  CAPTURE(n);
  const std::vector<int> in = inputs(size_t(n) * blocks, 5);
  DeviceArray<int> din(in);
  // The inputs lie in [0, 997), so where a kernel only reverses or scales them, an element it
  // never wrote stays -1 and cannot pass for a result.
  DeviceArray<int> dout(in.size(), -1);
  const Launched run = c.launch(din.get(), dout.get(), n, blocks);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  checkFellBack(run, c.kernel, c.causes, c.marker);
  const std::vector<int> got = dout.read();
  std::vector<int> want;
  for (unsigned b = 0; b < blocks; ++b) {
    // Shared memory belongs to one block, so the host works on one block's slice: with n 33, block
    // 1 is elements 33 to 65. Appending block by block gives the order of the kernels' index g.
    const std::vector<int> block(in.begin() + b * n, in.begin() + (b + 1) * n);
    for (unsigned t = 0; t < n; ++t) want.push_back(c.host(block, t));
  }
  CHECK(got == want);
}

TEST_CASE("A divergent barrier still ends its launch with vekErrorLaunchFailure", "[fallback]") {
  // Two is the smallest block in which a limit of 1 splits the items: item 0 waits and item 1 does
  // not. A block of one would pass its barrier.
  const unsigned n = GENERATE(2u, 16u, 64u);
  CAPTURE(n);
  const std::vector<int> in = inputs(size_t(n) * 3);
  DeviceArray<int> din(in);
  DeviceArray<int> dout(in.size(), -1);
  const Launched run = launchLogged(divergentBarrier, dim3(3), dim3(n), 0, din.get(), dout.get(), 1);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorLaunchFailure);
  CHECK(contains(run.log, "(divergent barrier)"));
  CHECK(contains(run.log, "vekErrorLaunchFailure"));
  checkFellBack(run, "divergentBarrier", {"divergent"}, "divergent");
  // Reported once; the device goes on.
  CHECK(vekDeviceSynchronize() == vekSuccess);
  // The same kernel and block size with the limit raised to n: the barrier's place in a branch
  // still forces fibers, but now all items meet there, so the launch succeeds.
  const Launched again = launchLogged(divergentBarrier, dim3(3), dim3(n), 0, din.get(), dout.get(), int(n));
  CHECK(again.sync == vekSuccess);
}

TEST_CASE("An exception thrown after a barrier still names its work-item and block", "[fallback]") {
  struct Case {
    int block, item;
  };
  // An item in the middle, the very first one, and the last item of the last block in the grid of
  // 3 blocks of 16.
  const Case c = GENERATE(Case{1, 3}, Case{0, 0}, Case{2, 15});
  CAPTURE(c.block, c.item);
  DeviceArray<int> dout(3 * 16, 0);
  const Launched run = launchLogged(throwAfterBarrier, dim3(3), dim3(16), 0, c.block, c.item, dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorLaunchFailure);
  // The start of the mangled name, where 17 is the length of the function's name; the parameter
  // types that follow are left out.
  CHECK(contains(run.log, "kernel _Z17throwAfterBarrier"));
  // The text after the colon is the exception's own message, so for the first case the log must
  // hold "block (1,0,0), work-item (3,0,0): item gives up".
  CHECK(contains(run.log, ", block (" + std::to_string(c.block) + ",0,0), work-item (" +
                              std::to_string(c.item) + ",0,0): item gives up"));
  // No line of this kernel carries a marker, so the reason may name any line of the file.
  checkFellBack(run, "throwAfterBarrier", {"exception"});
  CHECK(vekDeviceSynchronize() == vekSuccess);
}
