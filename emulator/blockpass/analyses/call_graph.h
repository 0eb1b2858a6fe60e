// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Facts about the module's call graph, computed once per run.
#ifndef VEK_EMU_BLOCKPASS_ANALYSES_CALL_GRAPH_H
#define VEK_EMU_BLOCKPASS_ANALYSES_CALL_GRAPH_H

#include "llvm/ADT/DenseSet.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "runtime_calls.h"

namespace vekpass {

struct ModuleFacts {
  ModuleFacts(llvm::Module& m, const Runtime& rt);
  llvm::DenseSet<const llvm::Function*> reachesBarrier;  // may call __vek_syncthreads
  llvm::DenseSet<const llvm::Function*> recursive;       // on a cycle of direct calls
};

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ANALYSES_CALL_GRAPH_H
