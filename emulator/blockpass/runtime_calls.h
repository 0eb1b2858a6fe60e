// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The runtime's entry points that block functions call, as they appear in
// the module.
#ifndef VEK_EMU_BLOCKPASS_RUNTIME_CALLS_H
#define VEK_EMU_BLOCKPASS_RUNTIME_CALLS_H

#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "vek/detail/abi.h"

namespace vekpass {

// Each may be absent until the pass declares it.
struct Runtime {
  explicit Runtime(llvm::Module& m);
  llvm::Function* syncthreads;  // __vek_syncthreads, null when never called
  llvm::Function* currentItem;  // __vek_current_item, null when never called
  // Declared on first use.
  llvm::FunctionCallee itemPointer(llvm::Module& m);
  llvm::FunctionCallee scratch(llvm::Module& m);
  llvm::FunctionCallee diverged(llvm::Module& m);
  bool isBarrier(const llvm::Instruction& i) const;
};

namespace abi = __vek::abi;

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_RUNTIME_CALLS_H
