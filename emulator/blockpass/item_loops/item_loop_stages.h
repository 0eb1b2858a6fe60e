// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The stages after vek-regions that build and shape the item loops, in the
// order pipeline.cc runs them. Each leaves what the next needs in the IR
// itself (marks.h), so each can be run alone on a .ll file; a stage that
// returns a reason has left f unchanged.
#ifndef VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_LOOP_STAGES_H
#define VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_LOOP_STAGES_H

#include <string>

#include "llvm/IR/Function.h"
#include "runtime_calls.h"

namespace vekpass {

// vek-loops (loop_emission.cc): the item loops around the regions; barriers
// and threadIdx loads disappear.
std::string emitItemLoops(llvm::Function& f, Runtime& rt);
// vek-privatise (privatise.cc): values and variables that live across a
// barrier get per-item (or block-wide) storage.
std::string privatise(llvm::Function& f, Runtime& rt);
// vek-stride-loops (stride_loops.cc): in a kernel without barriers, a
// grid-stride loop runs its row of items as an inner loop over consecutive
// elements.
std::string strideLoops(llvm::Function& f, Runtime& rt);
// vek-trim (trim.cc): regions where only items x < s (s uniform) have work
// run their x loop to min(s, blockDim.x).
std::string trimRegions(llvm::Function& f, Runtime& rt);
// vek-row-items (row_items.cc): item loops of their own region that are
// straight code store threadIdx.x once per row, so that they can vectorise.
std::string storeItemPerRow(llvm::Function& f, Runtime& rt);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_LOOP_STAGES_H
