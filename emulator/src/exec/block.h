// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runs blocks on the calling thread. A kernel with a block function runs a
// whole chunk of blocks in one entry of item 0's fiber. Otherwise work-items
// switch only at __syncthreads(): item 0 starts in a fiber; when it ends
// without reaching a barrier the others run one after another in the same
// fiber (no switch per item), otherwise every item gets a fiber of its own
// and they take turns barrier by barrier.
#ifndef VEK_EMU_SRC_EXEC_BLOCK_H
#define VEK_EMU_SRC_EXEC_BLOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vek/vek_runtime.h"

namespace vekemu {

// One launch while it runs: what every block needs, and its first failure.
struct KernelRun {
  const __vekKernelInfo* info = nullptr;
  void** args = nullptr;
  dim3 grid, block;
  uint32_t itemsPerBlock = 1;
  size_t dynamicShared = 0;
  size_t staticShared = 0;  // the frame's static part, below the dynamic one
  const char* kernelName = "";
  // The kernel's block function runs the whole block on item 0's fiber.
  bool blockFunction = false;

  std::atomic<bool> failed{false};
  std::mutex mu;
  vekError_t error = vekSuccess;  // of the first failure
  std::string why;
  const char* plainWhy = nullptr;  // when there was no memory for `why`
  void fail(vekError_t code, const std::string& w) noexcept;
  // Exhaustion may leave no memory for the message itself: then the launch
  // fails with the fixed text.
  template <class Build>
  void failWith(vekError_t code, const char* plain, Build build) noexcept {
    try {
      fail(code, build());
    } catch (...) {
      failPlain(code, plain);
    }
  }
  void failPlain(vekError_t code, const char* plain) noexcept;
};

// Whether launches of a kernel call its block function: it has one, and
// neither the fiber setting nor a fault that acts at barriers asks for fibers.
bool usesBlockFunction(const __vekKernelInfo& info);

// Its address, as a work-item's scheduler, marks an item that runs inside a
// block function, where a barrier the block pass could not see cannot be
// waited for (barrier.cc).
extern char gInBlockFunction;

// Runs blocks first..last-1 (linear numbers, x fastest). A kernel with a
// block function runs them all in one entry of the block runner. Failures
// (an exception or a fault in a work-item, a barrier reached by some items
// only) are recorded in `k` and end the rest.
void runBlocks(KernelRun& k, uint64_t first, uint64_t last);

// Frees the calling thread's fibers, stacks and shared memory; call before a
// thread that ran blocks ends.
void releaseThreadFibers();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_BLOCK_H
