// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Occupancy queries: blocks per multiprocessor from threads, registers and
// shared memory; the block size they suggest; and the same verdict as a
// launch for sizes a launch refuses.
#include <catch2/catch_test_macros.hpp>
#include <vector>

#include "host_work_kernels.h"
#include "test_util.h"

namespace {

// The devices: 2048 threads, 64K registers and 128 KiB of shared memory per
// multiprocessor, warps of 32, 32 registers per work-item, at most 32
// blocks. boundedIndex allows 256 work-items; sharedSum has 4 KiB of
// static shared memory.
struct Row {
  const char* name;
  // Also compared with kBounded to pick the argument list for a launch; the last row puts a
  // table's address here as something that is no kernel.
  const void* kernel;
  int blockSize;
  size_t dynShared;
  vekError_t expected;
  int blocks;  // when expected is vekSuccess
};

const void* const kBounded = reinterpret_cast<const void*>(&boundedIndex);
const void* const kShared = reinterpret_cast<const void*>(&sharedSum);

// Partial warps count whole: 100 work-items take 128 threads, and 2048 / 128 gives 16 blocks. One
// work-item takes 32, and 2048 / 32 = 64 is cut to 32. For sharedSum with 28 KiB dynamic, a block
// needs 28 + 4 = 32 KiB and 128 / 32 gives 4, though threads would allow 32. With 60 KiB a block
// takes 64 KiB, which still runs; 4 bytes more is refused.
const Row kRows[] = {
    {"whole warps of threads limit", kBounded, 256, 0, vekSuccess, 8},
    {"a partial warp counts whole", kBounded, 100, 0, vekSuccess, 16},
    {"the block limit caps tiny blocks", kBounded, 1, 0, vekSuccess, 32},
    {"the kernel's maximum exactly", kBounded, 256, 0, vekSuccess, 8},
    {"threads limit before static shared memory", kShared, 1024, 0, vekSuccess, 2},
    {"static shared memory alone is no limit", kShared, 32, 0, vekSuccess, 32},
    {"static plus dynamic shared memory limit", kShared, 64, 28 * 1024, vekSuccess, 4},
    {"a block's whole shared memory", kShared, 64, 60 * 1024, vekSuccess, 2},
    {"over the kernel's maximum", kBounded, 257, 0, vekErrorInvalidConfiguration, 0},
    {"over the device's maximum", kShared, 1025, 0, vekErrorInvalidConfiguration, 0},
    {"an empty block", kShared, 0, 0, vekErrorInvalidConfiguration, 0},
    {"shared memory over a block's", kShared, 64, 60 * 1024 + 4, vekErrorInvalidValue, 0},
    {"not a kernel", &kRows, 64, 0, vekErrorInvalidDeviceFunction, 0},
};

// Runs a single block and returns the first error, be it from the launch call or from the work
// once synchronized.
vekError_t launch(const void* kernel, int blockSize, size_t dynShared, void* out) {
  unsigned n = 1;
  unsigned ints = static_cast<unsigned>(dynShared / sizeof(unsigned));
  void* boundedArgs[] = {&out, &n};
  void* sharedArgs[] = {&out, &ints};
  // The cast would turn a negative size into a huge one, so -1 is tried on the query alone,
  // outside kRows.
  const vekError_t e = vekLaunchKernel(kernel, dim3(1), dim3(static_cast<uint32_t>(blockSize)),
                                       kernel == kBounded ? boundedArgs : sharedArgs, dynShared, nullptr);
  if (e != vekSuccess) return e;
  return vekDeviceSynchronize();
}

}  // namespace

TEST_CASE("Blocks per multiprocessor follow threads and shared memory, and refuse what a launch refuses",
          "[occupancy]") {
  unsigned* out;
  VEK_REQUIRE(vekMalloc(&out, 4096 * sizeof(unsigned)));
  for (const Row& r : kRows) {
    CAPTURE(r.name, r.blockSize, r.dynShared);
    // No valid count is -1, so a success that writes nothing fails the comparison below.
    int blocks = -1;
    CHECK(vekOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, r.kernel, r.blockSize, r.dynShared) ==
          r.expected);
    if (r.expected == vekSuccess) CHECK(blocks == r.blocks);
    CHECK(launch(r.kernel, r.blockSize, r.dynShared, out) == r.expected);
  }
  CHECK(vekOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, kBounded, 64, 0) == vekErrorInvalidValue);
  int blocks;
  CHECK(vekOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, kBounded, -1, 0) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("The suggested block size has the best occupancy, and a launch of it succeeds", "[occupancy]") {
  vekDeviceProp_t props;
  VEK_REQUIRE(vekGetDeviceProperties(&props, 0));
  const int mps = props.multiProcessorCount;
  struct Suggestion {
    const char* name;
    const void* kernel;
    size_t dynShared;
    // Upper bound on the block size, 0 for none; the kernel's own maximum still applies, so 4096
    // gives 256 for boundedIndex.
    int limit;
    int blockSize;
    int blocksPerMp;
  };
  // The best size keeps the most threads busy. Under a limit of 100, 64 work-items give 32 x 64 =
  // 2048, while 96 give 21 x 96 = 2016 and 100 give 16 x 100 = 1600. With no limit, boundedIndex
  // reaches 2048 with 64, 128 or 256, and the largest is expected.
  const Suggestion rows[] = {
      {"the kernel's maximum, ties keep the larger", kBounded, 0, 0, 256, 8},
      {"the device's maximum", kShared, 0, 0, 1024, 2},
      {"under the shared-memory limit", kShared, 60 * 1024, 0, 1024, 2},
      {"under a caller's limit: whole warps fill better", kShared, 0, 100, 64, 32},
      {"a limit above the kernel's maximum", kBounded, 0, 4096, 256, 8},
  };
  for (const Suggestion& r : rows) {
    CAPTURE(r.name);
    int grid = -1, block = -1;
    VEK_REQUIRE(vekOccupancyMaxPotentialBlockSize(&grid, &block, r.kernel, r.dynShared, r.limit));
    CHECK(block == r.blockSize);
    CHECK(grid == r.blocksPerMp * mps);
    const unsigned n = static_cast<unsigned>(grid) * static_cast<unsigned>(block);
    unsigned* out;
    VEK_REQUIRE(vekMalloc(&out, n * sizeof(unsigned)));
    // Cleared so that values left in reused memory cannot pass for the kernel's results.
    VEK_REQUIRE(vekMemset(out, 0, n * sizeof(unsigned)));
    unsigned ints = static_cast<unsigned>(r.dynShared / sizeof(unsigned));
    void* boundedArgs[] = {&out, const_cast<unsigned*>(&n)};
    void* sharedArgs[] = {&out, &ints};
    VEK_REQUIRE(vekLaunchKernel(r.kernel, dim3(static_cast<uint32_t>(grid)),
                                dim3(static_cast<uint32_t>(block)),
                                r.kernel == kBounded ? boundedArgs : sharedArgs, r.dynShared, nullptr));
    VEK_REQUIRE(vekDeviceSynchronize());
    std::vector<unsigned> h(n);
    VEK_REQUIRE(vekMemcpy(h.data(), out, n * sizeof(unsigned), vekMemcpyDeviceToHost));
    // The sum 0 + 1 + ... + (block - 1) plus the number of dynamic ints: for 1024 work-items and
    // 60 KiB, 523776 + 15360 = 539136.
    const unsigned blockSum = static_cast<unsigned>(block) * static_cast<unsigned>(block - 1) / 2 + ints;
    bool right = true;
    // boundedIndex fills one element per work-item but sharedSum one per block, so for sharedSum
    // the comparison stops at the grid size.
    for (unsigned i = 0; i < (r.kernel == kBounded ? n : static_cast<unsigned>(grid)); ++i)
      right = right && h[i] == (r.kernel == kBounded ? i + 1 : blockSum);
    CHECK(right);
    VEK_REQUIRE(vekFree(out));
  }
  int grid, block;
  struct Bad {
    const char* name;
    vekError_t got, expected;
  };
  // The calls run while this array is built; the loop below just compares the stored results. In
  // the first row, 64 KiB dynamic plus 4 KiB static exceeds the 64 KiB a block may have.
  const Bad bad[] = {
      {"shared memory over a block's",
       vekOccupancyMaxPotentialBlockSize(&grid, &block, kShared, 64 * 1024, 0), vekErrorInvalidValue},
      {"a negative limit", vekOccupancyMaxPotentialBlockSize(&grid, &block, kShared, 0, -1),
       vekErrorInvalidValue},
      {"no grid result", vekOccupancyMaxPotentialBlockSize(nullptr, &block, kShared, 0, 0),
       vekErrorInvalidValue},
      {"no block result", vekOccupancyMaxPotentialBlockSize(&grid, nullptr, kShared, 0, 0),
       vekErrorInvalidValue},
      {"not a kernel", vekOccupancyMaxPotentialBlockSize(&grid, &block, &grid, 0, 0),
       vekErrorInvalidDeviceFunction},
  };
  for (const Bad& b : bad) {
    CAPTURE(b.name);
    CHECK(b.got == b.expected);
  }
}
