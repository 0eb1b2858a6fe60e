// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// __syncthreads(): the work-item gives its fiber's turn to the next item of
// the block (block.cc resumes them in order, round by round).
#include <cstdio>
#include <stdexcept>

#include "core/faults.h"
#include "exec/block.h"
#include "fiber/fiber.h"
#include "fiber/workitem.h"

namespace {

// A barrier reached where the block cannot wait for it.
struct BarrierMisuse : std::runtime_error {
  BarrierMisuse()
      : std::runtime_error(
            "__syncthreads() reached by a work-item after work-item 0 of its block ended without "
            "reaching it (divergent barrier)") {}
};

// A barrier in code the block pass could not look into (a function of
// another file, a call through a pointer): the block function has already
// run earlier work-items past this point.
struct UnseenBarrier : std::runtime_error {
  UnseenBarrier()
      : std::runtime_error(
            "__syncthreads() reached in a function vekcc's block pass could not see into (defined in "
            "another file or called through a pointer); rebuild this kernel with VEKCC_FIBERS=1") {}
};

}  // namespace

VEK_API void __vek_syncthreads(void) {
  using namespace vekemu;
  if (faultBarrierNoop()) return;
  __vek::WorkItem* wi = tCurrentItem;
  if (!wi) {
    fprintf(stderr, "vek: __syncthreads() called outside a kernel; ignored\n");
    return;
  }
  if (!wi->scheduler) throw BarrierMisuse();
  if (wi->scheduler == &gInBlockFunction) throw UnseenBarrier();
  waitAtBarrier(*static_cast<ItemFiber*>(wi->scheduler));
}

VEK_API void __vek_block_diverged(void) {
  throw std::runtime_error(
      "reached a different __syncthreads() than work-item 0 of its block (divergent barrier)");
}
