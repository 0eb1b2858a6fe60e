// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warp primitives with the full mask, as barriers: each item stores its
// operand in the block's warp slots, a barrier, each item computes its
// result from its warp's 32 slots, a barrier (the slots are reused). A
// barrier of the whole block is more than a warp waits for, which a
// race-free kernel cannot tell, as long as every item of the block makes
// the call: the split barriers go through the uniformity check like any.
#ifndef VEK_EMU_BLOCKPASS_ITEM_LOOPS_WARP_OPS_H
#define VEK_EMU_BLOCKPASS_ITEM_LOOPS_WARP_OPS_H

#include <string>
#include <vector>

#include "llvm/IR/DebugLoc.h"
#include "llvm/IR/Function.h"
#include "runtime_calls.h"

namespace vekpass {

// A warp call turned into barriers, for the reason when they diverge.
struct WarpSplit {
  llvm::DebugLoc at;   // the split barriers' location, the call's
  std::string reason;  // the reason the call kept fibers with before
};

// vek-warp: splits the calls to __vek_warp_shuffle, __vek_warp_ballot and
// __vek_warp_sync in f itself whose mask is the constant 0xffffffff (and a
// shuffle's width a constant power of two up to 32); other warp calls stay,
// for the legality check to refuse. A block whose item count is no
// multiple of 32 fails at the first split, as the fiber path's first item
// of the partial warp would.
std::string splitWarpOps(llvm::Function& f, Runtime& rt, std::vector<WarpSplit>* made = nullptr);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ITEM_LOOPS_WARP_OPS_H
