// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What one stage of the block pass tells the next, kept in the IR as
// instruction metadata so that a stage run alone (opt) finds it in its input.
#ifndef VEK_EMU_BLOCKPASS_MARKS_H
#define VEK_EMU_BLOCKPASS_MARKS_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instruction.h"

namespace vekpass {
namespace marks {

// The metadata kinds.
constexpr const char* kDivergentKind = "vek.divergent";  // the value may differ between the items of a block
constexpr const char* kRoleKind = "vek.role";            // a part of the item loops, one of the roles below

// The roles (!vek.role "...").
constexpr const char* kRoleItems = "items";  // the block's item count
constexpr const char* kRoleItem = "item";    // the linear item index
constexpr const char* kRoleTidX = "tid.x";   // the item loops' counters
constexpr const char* kRoleTidY = "tid.y";
constexpr const char* kRoleTidZ = "tid.z";
constexpr const char* kRoleXBound = "x-bound";     // x + 1 < bound, the x loop's test
constexpr const char* kRoleState = "state";        // the region the loops run (one item loop for all regions)
constexpr const char* kRoleDispatch = "dispatch";  // the jump into the kernel's code
constexpr const char* kRoleRegion = "region";      // where a loop nest of its own region starts
constexpr const char* kRoleSkeleton = "skeleton";  // the end of any other block of the item loops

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
