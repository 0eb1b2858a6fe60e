// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What libvek, the kernel language header and vekcc's block pass agree on
// without seeing each other's code: the layout of a work-item's state, which
// the pass reads and writes at fixed offsets, and how a block runs. libvek
// checks the offsets against the struct (fiber/workitem.h).
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_ABI_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_ABI_H

#include <stdint.h>

namespace __vek {
namespace abi {

// Byte offsets within __vek::WorkItem. threadIdx is the item's own; from
// blockIdx up to kBlockWideEnd every item of a block holds the same values.
constexpr uint64_t kTidX = 0;
constexpr uint64_t kTidY = 4;
constexpr uint64_t kTidZ = 8;
constexpr uint64_t kTidEnd = 12;
constexpr uint64_t kBlockIdx = 12;
constexpr uint64_t kBlockDim = 24;  // x, y, z at +0, +4, +8
constexpr uint64_t kGridDim = 36;
constexpr uint64_t kDynamicShared = 48;
constexpr uint64_t kBlockWideEnd = 56;  // the runtime-private scheduler follows
constexpr uint64_t kWorkItemSize = 64;
constexpr uint64_t kWorkItemAlign = 8;
// threadIdx.x of an item whose row of items runs as one vectorised loop:
// the pass stores it once per row, and a report names the row.
constexpr uint32_t kRowOfItems = 0xFFFFFFFFu;

// Stacks. Device code compares its stack pointer with the running item's
// limit (__vek_stack_limit) on entry, once the prologue has made its frame;
// the runtime keeps kStackMargin bytes below the limit, for what runs
// unchecked there: the frame of a function before its check, libvek's entry
// points and C library calls from device code, and the overflow's report.
// A frame keeps at most kStackFrameBudget bytes of arrays in its prologue
// (larger ones are allocated after the check, which counts them).
constexpr uint64_t kStackMargin = 32 * 1024;
constexpr uint64_t kStackFrameBudget = 4 * 1024;
static_assert(kStackFrameBudget * 4 <= kStackMargin, "the margin must hold a frame and the report");

// A kernel's block function takes the kernel's own parameters and runs every
// work-item of the current block; libvek calls it through this thunk, with
// args[i] pointing to argument i.
using RunBlockFn = void (*)(void** args);

}  // namespace abi
}  // namespace __vek

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_ABI_H
