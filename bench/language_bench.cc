// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-language-bench: nanoseconds per work-item and primitive (with the
// loop around it, whose own cost is the first row), for one block of 256 items (on one thread) and for a
// grid of 64 such blocks (atomics on one address under contention). Run it
// once as is (block functions) and once with VEK_EMU_FIBERS=1.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "language_kernels.h"

namespace {

constexpr unsigned kItems = 256;

template <typename F>
double bestSeconds(F launch) {
  double best = 1e30;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    launch();
    if (vekDeviceSynchronize() != vekSuccess) {
      std::fprintf(stderr, "vek-language-bench: a launch failed\n");
      std::exit(1);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  unsigned *global = nullptr, *own = nullptr;
  const unsigned maxBlocks = 64;
  if (vekMalloc(&global, sizeof(unsigned)) != vekSuccess ||
      vekMalloc(&own, sizeof(unsigned) * kItems * maxBlocks) != vekSuccess) {
    std::fprintf(stderr, "vek-language-bench: no device memory\n");
    return 1;
  }
  const char* fibers = std::getenv("VEK_EMU_FIBERS");
  std::printf("path: %s\n", fibers && fibers[0] == '1' ? "fibers (VEK_EMU_FIBERS=1)"
                                                       : "block functions where the kernel has one");
  struct Row {
    const char* name;
    int op;
    int reps;
  };
  const Row rows[] = {{"the loop alone (acc = acc * 3 + 1)", kOpNothing, 2000},
                      {"atomicAdd, one global address", kOpAtomicGlobal, 2000},
                      {"atomicAdd, the item's own address", kOpAtomicOwn, 2000},
                      {"atomicAdd, one __shared__ counter", kOpAtomicShared, 2000},
                      {"atomicMax (CAS loop), __shared__", kOpAtomicMax, 2000},
                      {"__threadfence()", kOpFence, 2000},
                      {"__threadfence_block()", kOpFenceBlock, 2000},
                      {"__syncthreads()", kOpSyncthreads, 200},
                      {"__syncthreads_count()", kOpSyncCount, 200}};
  // The grid's column is throughput: elapsed time over every item's operations.
  std::printf("%-38s %14s %14s\n", "primitive", "1 block ns", "64 blocks ns");
  for (const Row& r : rows) {
    double ns[2];
    for (int w = 0; w < 2; ++w) {
      const unsigned blocks = w ? maxBlocks : 1;
      const double s = bestSeconds([&] {
        vekLaunchKernelGGL(languageUniform, dim3(blocks), dim3(kItems), 0, nullptr, r.op, r.reps, global,
                           own);
      });
      ns[w] = s * 1e9 / (double(kItems) * r.reps * (w ? double(blocks) : 1.0));
    }
    std::printf("%-38s %14.2f %14.2f\n", r.name, ns[0], ns[1]);
  }
  const char* warpNames[] = {"__syncwarp()", "__ballot_sync()", "__shfl_down_sync()"};
  for (int op = 0; op < 3; ++op) {
    double ns[2];
    for (int w = 0; w < 2; ++w) {
      const unsigned blocks = w ? maxBlocks : 1;
      const double s = bestSeconds(
          [&] { vekLaunchKernelGGL(languageWarp, dim3(blocks), dim3(kItems), 0, nullptr, op, 200, own); });
      ns[w] = s * 1e9 / (double(kItems) * 200 * (w ? double(blocks) : 1.0));
    }
    std::printf("%-38s %14.2f %14.2f\n", warpNames[op], ns[0], ns[1]);
  }
  vekFree(global);
  vekFree(own);
  return 0;
}
