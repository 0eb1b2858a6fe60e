// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What one stage of the block pass tells the next, kept in the IR as
// instruction metadata so that a stage run alone (opt) finds it in its input:
//   !vek.divergent   the value may differ between the items of a block
//   !vek.role "..."  a part of the item loops: "items" (the block's item
//                    count), "item" (the linear item index), "state" (the
//                    region the loops run), "dispatch" (the jump into the
//                    region), "skeleton" (the end of any other loop block)
#ifndef VEK_EMU_BLOCKPASS_MARKS_H
#define VEK_EMU_BLOCKPASS_MARKS_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instruction.h"

namespace vekpass {
namespace marks {

void setDivergent(llvm::Instruction& i);
bool divergent(const llvm::Instruction& i);

void setRole(llvm::Instruction& i, llvm::StringRef role);
llvm::StringRef role(const llvm::Instruction& i);
// The first instruction of f with that role, or null.
llvm::Instruction* find(llvm::Function& f, llvm::StringRef role);
// A block of the item loops rather than of the kernel.
bool inSkeleton(const llvm::BasicBlock& b);

// Removes every mark from f.
void strip(llvm::Function& f);

}  // namespace marks
}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_MARKS_H
