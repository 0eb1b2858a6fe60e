// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-regions: the regions between barriers, and how they become loops.
#ifndef VEK_EMU_BLOCKPASS_ITEM_LOOPS_REGIONS_H
#define VEK_EMU_BLOCKPASS_ITEM_LOOPS_REGIONS_H

#include <string>
#include <vector>

#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instruction.h"
#include "runtime_calls.h"

namespace vekpass {

// Per-item copies of written by-value arguments; every barrier ends its block.
std::string isolateRegions(llvm::Function& f, Runtime& rt);

// Gives each by-value argument an item writes (or lets the address of) a
// copy per item; true when one was made.
bool copyWrittenByValueArguments(llvm::Function& f);

// The barrier calls of f, in instruction order.
std::vector<llvm::Instruction*> barriersOf(llvm::Function& f, const Runtime& rt);

// The block where the region after `barrier` starts, once regions are
// isolated, else null.
llvm::BasicBlock* regionAfter(llvm::Instruction& barrier);

// Arranges f (after vek-regions, barriers still in place) so that every item
// loop can be a loop of its own, in program order with the uniform control
// flow between them run once per block: empty, and `loops` holds the blocks
// of each loop, its entry block first. Else why not; the regions then run as
// the arms of a switch in one item loop. On the way it rewrites f (divergent
// phis of loop heads through private slots, joins split), also when it
// refuses.
std::string arrangeRegionLoops(llvm::Function& f, const Runtime& rt,
                               const std::vector<llvm::Instruction*>& barriers,
                               std::vector<std::vector<llvm::BasicBlock*>>& loops);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ITEM_LOOPS_REGIONS_H
