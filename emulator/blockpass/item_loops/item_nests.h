// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The item loop nests of a block function, as the stages after vek-loops
// find them in the IR by their marks.
#ifndef VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_NESTS_H
#define VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_NESTS_H

#include <vector>

#include "llvm/ADT/DenseSet.h"
#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"

namespace vekpass {

// One item loop nest (z, y, x).
struct ItemNest {
  llvm::PHINode* x;
  llvm::PHINode* y;
  llvm::PHINode* z;
  llvm::Instruction* item;                   // the linear item index
  llvm::Instruction* dispatch;               // the jump into the kernel's code
  llvm::ICmpInst* xBound;                    // x + 1 < bound
  llvm::BasicBlock* pre;                     // where the nest starts, once (null: the switch form's phase)
  llvm::BasicBlock* done;                    // where it goes when every item is done
  llvm::DenseSet<llvm::BasicBlock*> blocks;  // the kernel's blocks it runs
};
// The nests in function order; blocks of the kernel in none run once per block.
std::vector<ItemNest> itemNests(llvm::Function& f);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ITEM_LOOPS_ITEM_NESTS_H
