// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A work-item that faults or throws inside a kernel with uniform barriers,
// on the way the build chose: the launch fails, naming the item and block.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "device_array.h"
#include "fault_kernels.h"
#include "launch_log.h"
#include "table_kernels.h"

using blockpath::contains;
using blockpath::DeviceArray;
using blockpath::inputs;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

std::string dims(const dim3& d) {
  return "(" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + ")";
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// The device still runs a kernel with a barrier right.
void checkDeviceGoesOn() {
  const std::vector<int> in = inputs(64);
  DeviceArray<int> din(in);
  DeviceArray<int> dout(in.size(), -1);
  const Launched run = launchLogged(reverseTopLevel, dim3(2), dim3(32), 0, din.get(), dout.get());
  REQUIRE(run.sync == vekSuccess);
  const std::vector<int> got = dout.read();
  for (unsigned i = 0; i < 64; ++i) CHECK(got[i] == in[(i / 32) * 32 + 31 - i % 32]);
}

}  // namespace

TEST_CASE("A bad store in a kernel with barriers fails the launch and names the work-item and block",
          "[fault]") {
  struct Case {
    dim3 grid, block;
    int faultBlock;
    dim3 item;
    int when;
  };
  const Case c = GENERATE(
      Case{dim3(4), dim3(8), 2, dim3(5, 0, 0), 1}, Case{dim3(4), dim3(8), 2, dim3(5, 0, 0), 0},
      Case{dim3(4), dim3(8), 2, dim3(5, 0, 0), 2}, Case{dim3(3), dim3(4, 3), 1, dim3(1, 2, 0), 1},
      Case{dim3(2), dim3(4, 3, 2), 1, dim3(3, 1, 1), 2}, Case{dim3(5), dim3(7, 3, 5), 4, dim3(6, 2, 4), 0});
  CAPTURE(dims(c.block), c.faultBlock, dims(c.item), c.when);
  const unsigned items = c.block.x * c.block.y * c.block.z;
  DeviceArray<int> dout(size_t(items) * c.grid.x, -1);
  const Launched run = launchLogged(faultAcrossBarriers, c.grid, c.block, 0, c.faultBlock, c.item, c.when,
                                    reinterpret_cast<int*>(0x10), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorIllegalAddress);
  CHECK(blockpath::loggedPath(run.log, "faultAcrossBarriers") == blockpath::uniformPath());
  CHECK(contains(run.log, "kernel _Z19faultAcrossBarriers"));
  // With the pass the store's own check finds it, else the signal.
  CHECK(contains(run.log, ", block (" + std::to_string(c.faultBlock) + ",0,0), work-item " + dims(c.item) +
                              (VEK_BLOCKPATH_HAVE_PASS ? ": illegal write of 4 bytes" : ": SIGSEGV")));
  if (VEK_BLOCKPATH_HAVE_PASS) CHECK(contains(run.log, ", address 0x10: "));
  CHECK(contains(run.log, "vekErrorIllegalAddress"));
  CHECK(count(run.log, "kernel launch failed") == 1);
  CHECK(vekDeviceSynchronize() == vekSuccess);
  checkDeviceGoesOn();
}

// A grid-stride loop runs its items as an inner loop that stores tid.x once
// per chunk of the row (so it can vectorise): the block function's report
// names the chunk's first item, fibers the item itself; both the block.
TEST_CASE("A bad store in a grid-stride loop names the block and the first item of its chunk", "[fault]") {
  struct Case {
    unsigned grid, block;
    size_t n, at;
  };
  const Case c = GENERATE(Case{4, 8, 100, 21}, Case{2, 32, 64, 5}, Case{3, 16, 1000, 777});
  CAPTURE(c.grid, c.block, c.n, c.at);
  DeviceArray<int> dout(c.n, -1);
  const Launched run = launchLogged(faultGridStride, dim3(c.grid), dim3(c.block), 0, c.n, c.at,
                                    reinterpret_cast<int*>(0x10), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorIllegalAddress);
  const std::string way = blockpath::loggedPath(run.log, "faultGridStride");
  CHECK(way == blockpath::uniformPath());
  const unsigned block = static_cast<unsigned>(c.at / c.block % c.grid);
  const unsigned item = way == "block function" ? 0 : static_cast<unsigned>(c.at % c.block);
  CHECK(contains(run.log,
                 ", block (" + std::to_string(block) + ",0,0), work-item (" + std::to_string(item) +
                     (VEK_BLOCKPATH_HAVE_PASS ? ",0,0): illegal write of 4 bytes" : ",0,0): SIGSEGV")));
  CHECK(count(run.log, "kernel launch failed") == 1);
  CHECK(vekDeviceSynchronize() == vekSuccess);
  checkDeviceGoesOn();
}

// A region of straight code runs as an item loop of its own that
// vectorises: its threadIdx.x is stored once per row, so a block function's
// report names the block and the row (x from 0 to blockDim.x - 1, the exact
// y and z); fibers name the item itself.
TEST_CASE("A bad store in straight code after a barrier names its block and work-item or row", "[fault]") {
  struct Case {
    dim3 grid, block;
    int faultBlock;
    dim3 item;
  };
  const Case c =
      GENERATE(Case{dim3(3), dim3(8), 1, dim3(5, 0, 0)}, Case{dim3(2), dim3(4, 3), 1, dim3(2, 1, 0)},
               Case{dim3(2), dim3(4, 3, 2), 0, dim3(3, 2, 1)});
  CAPTURE(dims(c.block), c.faultBlock, dims(c.item));
  const unsigned items = c.block.x * c.block.y * c.block.z;
  DeviceArray<int> dout(size_t(items) * c.grid.x, -1);
  const Launched run = launchLogged(faultInStraightRegion, c.grid, c.block, 0, c.faultBlock, c.item,
                                    reinterpret_cast<int*>(0x10), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorIllegalAddress);
  const std::string way = blockpath::loggedPath(run.log, "faultInStraightRegion");
  CHECK(way == blockpath::uniformPath());
  const std::string item = way == "block function"
                               ? "(0.." + std::to_string(c.block.x - 1) + "," + std::to_string(c.item.y) +
                                     "," + std::to_string(c.item.z) +
                                     ") (one of a row the compiler runs together)"
                               : dims(c.item);
  CHECK(contains(run.log, ", block (" + std::to_string(c.faultBlock) + ",0,0), work-item " + item +
                              (VEK_BLOCKPATH_HAVE_PASS ? ": illegal write of 4 bytes" : ": SIGSEGV")));
  CHECK(count(run.log, "kernel launch failed") == 1);
  CHECK(vekDeviceSynchronize() == vekSuccess);
  checkDeviceGoesOn();
}

TEST_CASE("An exception in a kernel with barriers fails the launch and names the work-item and block",
          "[fault]") {
  struct Case {
    int block, item;
  };
  const Case c = GENERATE(Case{1, 3}, Case{0, 0}, Case{3, 31});
  CAPTURE(c.block, c.item);
  DeviceArray<int> dout(4 * 32, 0);
  const Launched run = launchLogged(throwIntAfterBarrier, dim3(4), dim3(32), 0, c.block, c.item, dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorLaunchFailure);
  CHECK(blockpath::loggedPath(run.log, "throwIntAfterBarrier") == blockpath::uniformPath());
  CHECK(contains(run.log, "kernel _Z20throwIntAfterBarrier"));
  CHECK(contains(run.log, ", block (" + std::to_string(c.block) + ",0,0), work-item (" +
                              std::to_string(c.item) + ",0,0): unknown exception"));
  CHECK(count(run.log, "kernel launch failed") == 1);
  CHECK(vekDeviceSynchronize() == vekSuccess);
  checkDeviceGoesOn();
}

// The pass sees no barrier in the kernel, which gets a block function; the
// barrier it meets there cannot be kept, and says how to run the kernel.
TEST_CASE("A barrier the pass could not see fails a block function's launch and runs on fibers", "[fault]") {
  const std::vector<int> in = inputs(3 * 16);
  DeviceArray<int> din(in);
  DeviceArray<int> dout(in.size(), -1);
  const Launched run = launchLogged(barrierElsewhere, dim3(3), dim3(16), 0, din.get(), dout.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  const std::string way = blockpath::loggedPath(run.log, "barrierElsewhere");
  CHECK(way == blockpath::uniformPath());
  if (way == "block function") {
    CHECK(run.sync == vekErrorLaunchFailure);
    CHECK(contains(run.log, "could not see into"));
    CHECK(contains(run.log, "rebuild this kernel with VEKCC_FIBERS=1"));
    CHECK(vekDeviceSynchronize() == vekSuccess);
  } else {
    REQUIRE(run.sync == vekSuccess);
    const std::vector<int> got = dout.read();
    for (unsigned i = 0; i < in.size(); ++i) CHECK(got[i] == in[(i / 16) * 16 + 15 - i % 16]);
  }
  checkDeviceGoesOn();
}
