// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-legality: whether item loops can express a canonical clone at all.
#ifndef VEK_EMU_BLOCKPASS_ANALYSES_LEGALITY_H
#define VEK_EMU_BLOCKPASS_ANALYSES_LEGALITY_H

#include <string>

#include "analyses/call_graph.h"
#include "llvm/IR/Function.h"
#include "runtime_calls.h"

namespace vekpass {

// Empty when the clone's structure allows a block function, else why not.
std::string structuralProblem(llvm::Function& f, const ModuleFacts& facts, const Runtime& rt);

// " at file:line" of the kernel's own code that calls into the header's
// warp functions (inlined there, they would name the header's line).
std::string whereCalled(const llvm::Instruction& i);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ANALYSES_LEGALITY_H
