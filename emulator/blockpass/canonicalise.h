// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The canonical clone of a kernel, which the stages turn into its block
// function.
#ifndef VEK_EMU_BLOCKPASS_CANONICALISE_H
#define VEK_EMU_BLOCKPASS_CANONICALISE_H

#include <string>

#include "analyses/call_graph.h"
#include "llvm/IR/Function.h"
#include "runtime_calls.h"

namespace vekpass {

// The clone of `kernel`, internal, optimisable, with its callees inlined
// (all that may reach a barrier, and small ones) and cleaned up. On failure
// returns null with the reason; the clone is then already deleted.
llvm::Function* canonicalClone(llvm::Function& kernel, const ModuleFacts& facts, Runtime& rt,
                               std::string& why);

// The single work-item pointer of a canonical clone (one call at its entry,
// every other call replaced by it), or null when the clone never asks.
llvm::Value* unifyItemPointer(llvm::Function& f, Runtime& rt);

// Runs the clean-up pipeline (SROA, EarlyCSE, InstCombine, SimplifyCFG) on f.
void simplify(llvm::Function& f);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_CANONICALISE_H
