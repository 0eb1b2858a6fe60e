// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Two copies of a loop behind a branch, for checks hoisted out of it.
#ifndef VEK_EMU_BLOCKPASS_CHECKS_LOOP_VERSIONING_H
#define VEK_EMU_BLOCKPASS_CHECKS_LOOP_VERSIONING_H

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

namespace vekpass {

// Two copies of loop `l` behind a branch on `slow`, a value the caller
// computes in the returned block (the old preheader, before its branch):
// the clone runs when it is true, `l` itself otherwise. `map` takes the
// original's values to the clone's. Null when the loop has no preheader;
// the analyses are stale afterwards.
llvm::BasicBlock* versionLoop(llvm::Loop& l, llvm::DominatorTree& dt, llvm::LoopInfo& li,
                              llvm::ValueToValueMapTy& map);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_CHECKS_LOOP_VERSIONING_H
