// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// How a launch's blocks are spread over the runtime's threads: every block
// runs exactly once, whatever the grid and the thread count (CTest runs this
// program once per VEK_EMU_THREADS value), with streams launching at the
// same time, and a fault in one block fails the launch without any block
// running twice.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fault_signals.h"
#include "test_util.h"

namespace {
__device__ unsigned linearBlock() {
  return blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
}
}  // namespace

// Every work-item counts itself into its block's slot.
__global__ void countItems(unsigned* hits) {
  __atomic_fetch_add(&hits[linearBlock()], 1u, __ATOMIC_RELAXED);
}

// The same, but item 0 of each block sleeps first, so that a launch too
// small to be offered to the pool at once is still running when its thread
// offers the rest.
__global__ void countItemsSlowly(unsigned* hits) {
  if (threadIdx.x == 0) __vek_sleep(30);
  __atomic_fetch_add(&hits[linearBlock()], 1u, __ATOMIC_RELAXED);
}

// The same, but work-item `item` of block `block` traps first.
__global__ void countItemsTrapAt(unsigned block, unsigned item, unsigned* hits) {
  if (linearBlock() == block && threadIdx.x == item) __builtin_trap();
  __atomic_fetch_add(&hits[linearBlock()], 1u, __ATOMIC_RELAXED);
}

namespace {

struct Shape {
  dim3 grid, block;
};

unsigned long blocksOf(const Shape& s) {
  return static_cast<unsigned long>(s.grid.x) * s.grid.y * s.grid.z;
}

unsigned itemsOf(const Shape& s) {
  return s.block.x * s.block.y * s.block.z;
}

// The first block whose count is not `want`, or -1.
long firstWrong(const std::vector<unsigned>& hits, unsigned want) {
  for (size_t b = 0; b < hits.size(); ++b)
    if (hits[b] != want) return static_cast<long>(b);
  return -1;
}

// Launches `shape` on `s` `times` times into one fresh counter; each block's
// count should be times * its items.
std::vector<unsigned> countRuns(const Shape& shape, vekStream_t s, int times) {
  unsigned* hits;
  const size_t bytes = blocksOf(shape) * sizeof(unsigned);
  VEK_REQUIRE(vekMalloc(&hits, bytes));
  VEK_REQUIRE(vekMemsetAsync(hits, 0, bytes, s));
  for (int i = 0; i < times; ++i)
    VEK_REQUIRE(vekLaunchKernelGGL(countItems, shape.grid, shape.block, 0, s, hits));
  std::vector<unsigned> h(blocksOf(shape));
  VEK_REQUIRE(vekMemcpyAsync(h.data(), hits, bytes, vekMemcpyDeviceToHost, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekFree(hits));
  return h;
}

// Fewer blocks than threads, one per thread, a remainder of one, many, and
// grids of more than one dimension.
const Shape kShapes[] = {
    {dim3(1), dim3(1)},          {dim3(2), dim3(32)},        {dim3(3), dim3(1)},      {dim3(7), dim3(64)},
    {dim3(15), dim3(8)},         {dim3(16), dim3(256)},      {dim3(17), dim3(3)},     {dim3(31), dim3(128)},
    {dim3(100), dim3(1)},        {dim3(512), dim3(256)},     {dim3(1001), dim3(32)},  {dim3(4097), dim3(1)},
    {dim3(7, 5, 3), dim3(4, 2)}, {dim3(3, 1, 40), dim3(33)}, {dim3(65, 65), dim3(1)},
};

}  // namespace

TEST_CASE("Every block of a launch runs exactly once on the runtime's threads", "[spread]") {
  const Shape shape = GENERATE(from_range(std::begin(kShapes), std::end(kShapes)));
  CAPTURE(shape.grid.x, shape.grid.y, shape.grid.z, shape.block.x, shape.block.y);
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // Back to back, so that some launches find the workers awake and others asleep.
  constexpr int kTimes = 5;
  const std::vector<unsigned> hits = countRuns(shape, s, kTimes);
  const long wrong = firstWrong(hits, kTimes * itemsOf(shape));
  CAPTURE(wrong, wrong < 0 ? 0u : hits[wrong]);
  CHECK(wrong == -1);
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("A small launch of slow blocks, offered to the pool while it runs, runs every block once",
          "[spread]") {
  constexpr unsigned kBlocks = 64, kItems = 256;
  constexpr int kTimes = 3;
  unsigned* hits;
  VEK_REQUIRE(vekMalloc(&hits, kBlocks * sizeof(unsigned)));
  VEK_REQUIRE(vekMemset(hits, 0, kBlocks * sizeof(unsigned)));
  for (int i = 0; i < kTimes; ++i)
    VEK_REQUIRE(vekLaunchKernelGGL(countItemsSlowly, dim3(kBlocks), dim3(kItems), 0, nullptr, hits));
  std::vector<unsigned> h(kBlocks);
  VEK_REQUIRE(vekMemcpy(h.data(), hits, kBlocks * sizeof(unsigned), vekMemcpyDeviceToHost));
  VEK_REQUIRE(vekFree(hits));
  const long wrong = firstWrong(h, kTimes * kItems);
  CAPTURE(wrong, wrong < 0 ? 0u : h[wrong]);
  CHECK(wrong == -1);
}

TEST_CASE("Launches of streams running at the same time each run every block once", "[spread]") {
  constexpr int kStreams = 4, kRounds = 20;
  const Shape shapes[kStreams] = {
      {dim3(512), dim3(64)}, {dim3(3), dim3(16)}, {dim3(97), dim3(1)}, {dim3(9, 9), dim3(8)}};
  // Threads must not use the framework's assertions; the first bad result is kept.
  std::atomic<int> bad{0};
  std::atomic<long> badStream{-1}, badBlock{-1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kStreams; ++t)
    threads.emplace_back([&, t] {
      const Shape& shape = shapes[t];
      vekStream_t s;
      if (vekStreamCreateWithFlags(&s, vekStreamNonBlocking) != vekSuccess) return void(bad.fetch_add(1));
      unsigned* hits;
      const size_t bytes = blocksOf(shape) * sizeof(unsigned);
      if (vekMalloc(&hits, bytes) != vekSuccess) return void(bad.fetch_add(1));
      std::vector<unsigned> h(blocksOf(shape));
      for (int r = 0; r < kRounds; ++r) {
        if (vekMemsetAsync(hits, 0, bytes, s) != vekSuccess ||
            vekLaunchKernelGGL(countItems, shape.grid, shape.block, 0, s, hits) != vekSuccess ||
            vekMemcpyAsync(h.data(), hits, bytes, vekMemcpyDeviceToHost, s) != vekSuccess ||
            vekStreamSynchronize(s) != vekSuccess)
          return void(bad.fetch_add(1));
        const long wrong = firstWrong(h, itemsOf(shape));
        if (wrong >= 0) {
          long none = -1;
          if (badStream.compare_exchange_strong(none, t)) badBlock.store(wrong);
          bad.fetch_add(1);
          break;
        }
      }
      if (vekFree(hits) != vekSuccess || vekStreamDestroy(s) != vekSuccess) bad.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  INFO("first stream with a block not run once: " << badStream.load() << ", block " << badBlock.load());
  CHECK(bad.load() == 0);
}

TEST_CASE("A fault in one block fails the launch naming it, and no block runs twice", "[spread]") {
  struct Case {
    Shape shape;
    unsigned block, item;
    const char* where;  // as the report names the block
  };
  const Case c = GENERATE(Case{{dim3(17), dim3(8)}, 0, 0, "block (0,0,0)"},
                          Case{{dim3(512), dim3(64)}, 300, 5, "block (300,0,0)"},
                          Case{{dim3(1001), dim3(32)}, 1000, 31, "block (1000,0,0)"},
                          Case{{dim3(7, 5, 3), dim3(4)}, 7 * 5 * 2 + 7 * 3 + 6, 2, "block (6,3,2)"});
  CAPTURE(c.where);
  const unsigned items = itemsOf(c.shape);
  unsigned* hits;
  const size_t bytes = blocksOf(c.shape) * sizeof(unsigned);
  VEK_REQUIRE(vekMalloc(&hits, bytes));
  VEK_REQUIRE(vekMemset(hits, 0, bytes));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  std::string said;
  vekError_t synced;
  {
    const vektest::RuntimeFaultSignals faultsToRuntime;
    vektest::StderrCapture cap;
    VEK_REQUIRE(
        vekLaunchKernelGGL(countItemsTrapAt, c.shape.grid, c.shape.block, 0, s, c.block, c.item, hits));
    synced = vekStreamSynchronize(s);
    said = cap.text();
  }
  INFO("standard error: " << said);
  CHECK(synced == vekErrorLaunchFailure);
  CHECK(vekGetLastError() == vekErrorLaunchFailure);
  CHECK(said.find("countItemsTrapAt") != std::string::npos);
  CHECK(said.find(c.where) != std::string::npos);
  CHECK(said.find("work-item (" + std::to_string(c.item) + ",0,0)") != std::string::npos);
  std::vector<unsigned> h(blocksOf(c.shape));
  VEK_REQUIRE(vekMemcpy(h.data(), hits, bytes, vekMemcpyDeviceToHost));
  // Blocks after the fault may not have run; none ran twice, and the
  // faulting one did not finish.
  long twice = -1;
  for (size_t b = 0; b < h.size() && twice < 0; ++b)
    if (h[b] > items) twice = static_cast<long>(b);
  CAPTURE(twice);
  CHECK(twice == -1);
  CHECK(h[c.block] < items);
  // The pool is whole afterwards.
  const std::vector<unsigned> again = countRuns(c.shape, s, 1);
  CHECK(firstWrong(again, items) == -1);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(hits));
}

// Run by CTest with VEK_EMU_DEBUG=spread and four threads.
TEST_CASE("The spread log accounts for every block of a launch once", "[.spread-log]") {
  constexpr unsigned kBlocks = 64;
  unsigned* hits;
  VEK_REQUIRE(vekMalloc(&hits, kBlocks * sizeof(unsigned)));
  std::string said;
  {
    vektest::StderrCapture cap;
    VEK_REQUIRE(vekLaunchKernelGGL(countItems, dim3(kBlocks), dim3(32), 0, nullptr, hits));
    VEK_REQUIRE(vekDeviceSynchronize());
    said = cap.text();
  }
  VEK_REQUIRE(vekFree(hits));
  INFO("standard error: " << said);
  const std::regex line(
      R"(vek\[spread\]: \S*countItems\S*: 64 blocks, chunks of \d+, (\d+) of 4 threads ran[^\n]*)");
  std::smatch m;
  REQUIRE(std::regex_search(said, m, line));
  const std::string entry = m.str(0);
  const std::regex perThread(R"(\[\d+ cpu -?\d+: [\d.]+-[\d.]+ us, (\d+) blocks in \d+\])");
  unsigned sum = 0, threads = 0;
  for (auto it = std::sregex_iterator(entry.begin(), entry.end(), perThread); it != std::sregex_iterator();
       ++it) {
    sum += static_cast<unsigned>(std::stoul((*it)[1].str()));
    ++threads;
  }
  CHECK(sum == kBlocks);
  CHECK(threads == std::stoul(m[1].str()));
}
