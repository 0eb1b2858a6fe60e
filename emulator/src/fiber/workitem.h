// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The work-item that runs on this thread right now. One pointer, owned by
// libvek, so kernels of the executable and of loaded modules share it.
#ifndef VEK_EMU_SRC_FIBER_WORKITEM_H
#define VEK_EMU_SRC_FIBER_WORKITEM_H

#include <cstddef>
#include <cstdint>

#include "vek/detail/abi.h"
#include "vek/vek_runtime.h"

// vekcc's block pass reads and writes the work-item state at these offsets.
static_assert(offsetof(__vek::WorkItem, tid.x) == __vek::abi::kTidX, "WorkItem::tid.x moved");
static_assert(offsetof(__vek::WorkItem, tid.y) == __vek::abi::kTidY, "WorkItem::tid.y moved");
static_assert(offsetof(__vek::WorkItem, tid.z) == __vek::abi::kTidZ, "WorkItem::tid.z moved");
static_assert(sizeof(__vek::WorkItem::tid) == __vek::abi::kTidEnd, "WorkItem::tid changed size");
static_assert(offsetof(__vek::WorkItem, bid) == __vek::abi::kBlockIdx, "WorkItem::bid moved");
static_assert(offsetof(__vek::WorkItem, bdim) == __vek::abi::kBlockDim, "WorkItem::bdim moved");
static_assert(offsetof(__vek::WorkItem, gdim) == __vek::abi::kGridDim, "WorkItem::gdim moved");
static_assert(offsetof(__vek::WorkItem, dynamicShared) == __vek::abi::kDynamicShared,
              "WorkItem::dynamicShared moved");
static_assert(offsetof(__vek::WorkItem, scheduler) == __vek::abi::kBlockWideEnd,
              "the block-wide part of WorkItem changed");
static_assert(sizeof(__vek::WorkItem) == __vek::abi::kWorkItemSize, "WorkItem changed size");
static_assert(alignof(__vek::WorkItem) == __vek::abi::kWorkItemAlign, "WorkItem changed alignment");

namespace vekemu {

// libvek is loaded with the program, so initial-exec TLS is available and
// keeps threadIdx & co. to one memory load.
extern thread_local __vek::WorkItem* tCurrentItem __attribute__((tls_model("initial-exec")));

// Frees the calling thread's block-function scratch (__vek_block_scratch).
void releaseBlockScratch();

// True when [p, p + size) lies in the thread's block-function scratch.
bool inBlockScratch(uintptr_t p, size_t size);

// The index after `*i` in `extent`, x fastest: what __vek::indexIn gives
// for the next linear number, without its divisions.
inline void stepIndex(dim3* i, const dim3& extent) {
  if (++i->x != extent.x) return;
  i->x = 0;
  if (++i->y != extent.y) return;
  i->y = 0;
  ++i->z;
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_WORKITEM_H
