// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// __syncthreads(): the work-item gives its fiber's turn to the next item of
// the block (block.cc resumes them in order, round by round).
#include <cstdio>
#include <stdexcept>

#include "faults.h"
#include "fiber.h"
#include "workitem.h"

namespace {

// A barrier reached where the block cannot wait for it.
struct BarrierMisuse : std::runtime_error {
  BarrierMisuse()
      : std::runtime_error(
            "__syncthreads() reached by a work-item after work-item 0 of its block ended without "
            "reaching it (divergent barrier)") {}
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
  waitAtBarrier(*static_cast<ItemFiber*>(wi->scheduler));
}
