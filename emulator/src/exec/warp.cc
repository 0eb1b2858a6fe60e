// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warp primitives, the kernel side: checks, then the wait (warp_groups.cc
// releases the group).
#include <cstdio>
#include <stdexcept>

#include "exec/block.h"
#include "exec/warp_groups.h"
#include "fiber/workitem.h"

namespace vekemu {

namespace {

uint32_t itemsOf(const __vek::WorkItem& wi) {
  return wi.bdim.x * wi.bdim.y * wi.bdim.z;
}

// The lanes of the warp that starts at item `base` that the block has.
uint32_t presentLanes(uint32_t items, uint32_t base) {
  const uint32_t lanes = items - base;
  return lanes >= kWarpSize ? ~0u : (1u << lanes) - 1;
}

struct Misuse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// That the mask names only lanes that item `index`'s warp has.
void checkLanes(const char* name, uint32_t mask, uint32_t items, uint32_t index) {
  const uint32_t base = index & ~(kWarpSize - 1);
  const uint32_t present = presentLanes(items, base);
  if (mask & ~present)
    throw Misuse(std::string(name) + " with mask " + maskText(mask) + " names lane(s) " +
                 lanesText(mask & ~present) + " of warp " + std::to_string(index / kWarpSize) +
                 ", which the block does not have (" + std::to_string(items) +
                 " work-items: that warp has lanes 0-" +
                 std::to_string((items - base < kWarpSize ? items - base : kWarpSize) - 1) + ")");
}

// The calling item's fiber, after checking that it can wait and that the
// mask names lanes of its warp that exist, itself among them.
ItemFiber& arrive(const char* name, uint32_t mask) {
  __vek::WorkItem* wi = tCurrentItem;
  if (!wi->scheduler) {
    // Work-item 0 ended without waiting and the rest of the block runs one
    // item after another on its fiber: the fiber becomes this item's, and the
    // block runner starts the items after it on fibers of their own.
    ItemFiber* f = runningFiber();
    if (!f) throw Misuse(std::string(name) + " reached outside a work-item's fiber");
    f->index = wi->tid.x + wi->bdim.x * (wi->tid.y + wi->bdim.y * wi->tid.z);
    wi->scheduler = f;
  }
  if (wi->scheduler == &gInBlockFunction)
    throw Misuse(std::string(name) +
                 " reached in a function vekcc's block pass could not see into (defined in another file or "
                 "called through a pointer); rebuild this kernel with VEKCC_FIBERS=1");
  ItemFiber& f = *static_cast<ItemFiber*>(wi->scheduler);
  const uint32_t items = itemsOf(*wi);
  const uint32_t lane = f.index & (kWarpSize - 1);
  checkLanes(name, mask, items, f.index);
  if (!(mask & (1u << lane)))
    throw Misuse(std::string(name) + " with mask " + maskText(mask) + " called by lane " +
                 std::to_string(lane) + ", which the mask does not name");
  return f;
}

uint64_t wait(ItemFiber& f, const char* name, WarpOp kind, uint32_t mask, uint64_t value, uint32_t source) {
  if (mask == 1u << (f.index & (kWarpSize - 1))) {
    // Alone in its group: nobody to wait for.
    if (kind == WarpOp::Ballot) return value ? mask : 0;
    return value;
  }
  f.warp.mask = mask;
  f.warp.kind = static_cast<uint8_t>(kind);
  f.warp.ready = false;
  f.warp.source = source;
  f.warp.value = value;
  f.warp.name = name;
  f.state = ItemState::AtWarp;
  f.sawBarrier = true;
  yieldToRunner(f);
  f.state = ItemState::Running;
  return f.warp.result;
}

const char* const kVoteName = "a vote (__ballot_sync, __all_sync or __any_sync)";

const char* shuffleName(int mode) {
  switch (mode) {
    case __vekShuffleIndex:
      return "__shfl_sync";
    case __vekShuffleUp:
      return "__shfl_up_sync";
    case __vekShuffleDown:
      return "__shfl_down_sync";
    case __vekShuffleXor:
      return "__shfl_xor_sync";
  }
  return "a shuffle";
}

// The lane a shuffle reads, by the dialects' rules: within segments of
// `width` lanes, the caller's own value when the source falls outside.
uint32_t shuffleSource(int mode, uint32_t lane, int operand, uint32_t width) {
  const uint32_t segment = lane & ~(width - 1);
  const uint64_t delta = static_cast<uint32_t>(operand);  // unsigned in the dialects
  switch (mode) {
    case __vekShuffleIndex:
      return segment + (static_cast<uint32_t>(operand) & (width - 1));
    case __vekShuffleUp:
      return delta > lane - segment ? lane : uint32_t(lane - delta);
    case __vekShuffleDown:
      return lane + delta >= segment + width ? lane : uint32_t(lane + delta);
    default: {
      const uint32_t s = lane ^ static_cast<uint32_t>(operand);
      return s >= segment + width ? lane : s;
    }
  }
}

}  // namespace

}  // namespace vekemu

using vekemu::WarpOp;

VEK_API uint64_t __vek_warp_shuffle(uint32_t mask, uint64_t value, int mode, int operand, int width) {
  using namespace vekemu;
  const char* name = shuffleName(mode);
  if (!tCurrentItem) {
    fprintf(stderr, "vek: %s called outside a kernel; it returns its own value\n", name);
    return value;
  }
  ItemFiber& f = arrive(name, mask);
  if (width < 1 || width > int(kWarpSize) || (width & (width - 1)))
    throw Misuse(std::string(name) + " with width " + std::to_string(width) +
                 ": the width must be a power of two from 1 to 32");
  const uint32_t lane = f.index & (kWarpSize - 1);
  const uint32_t source = shuffleSource(mode, lane, operand, static_cast<uint32_t>(width));
  if (!(mask & (1u << source)))
    throw Misuse(std::string(name) + " with mask " + maskText(mask) + ": lane " + std::to_string(lane) +
                 " reads lane " + std::to_string(source) + ", which the mask does not name");
  return wait(f, name, WarpOp::Shuffle, mask, value, (f.index & ~(kWarpSize - 1)) + source);
}

VEK_API uint32_t __vek_warp_ballot(uint32_t mask, int predicate) {
  using namespace vekemu;
  const char* name = kVoteName;
  if (!tCurrentItem) {
    fprintf(stderr, "vek: %s called outside a kernel\n", name);
    return 0;
  }
  ItemFiber& f = arrive(name, mask);
  return static_cast<uint32_t>(wait(f, name, WarpOp::Ballot, mask, predicate != 0, 0));
}

VEK_API void __vek_warp_sync(uint32_t mask) {
  using namespace vekemu;
  if (!tCurrentItem) {
    fprintf(stderr, "vek: __syncwarp() called outside a kernel; ignored\n");
    return;
  }
  ItemFiber& f = arrive("__syncwarp", mask);
  wait(f, "__syncwarp", WarpOp::Sync, mask, 0, 0);
}

// Block functions: vekcc's block pass turns warp calls with the full mask
// into barriers around these slots, one per item of the largest block.
VEK_API uint64_t* __vek_block_warp_slots() {
  static thread_local uint64_t slots[1024];
  return slots;
}

// A block function's full-mask warp call `op` (a shuffle mode, 4 a vote, 5
// __syncwarp) in a block with a partial last warp: the report the fiber
// path gives when that warp's first item arrives.
VEK_API void __vek_block_warp_partial(int op, uint32_t mask) {
  using namespace vekemu;
  __vek::WorkItem* wi = tCurrentItem;
  const uint32_t items = itemsOf(*wi);
  const uint32_t first = items & ~(kWarpSize - 1);
  wi->tid.x = first % wi->bdim.x;
  wi->tid.y = first / wi->bdim.x % wi->bdim.y;
  wi->tid.z = first / (wi->bdim.x * wi->bdim.y);
  checkLanes(op == 4 ? kVoteName : op == 5 ? "__syncwarp" : shuffleName(op), mask, items, first);
}
