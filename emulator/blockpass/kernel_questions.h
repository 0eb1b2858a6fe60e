// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The two questions the kernel language header asks of every kernel it
// registers, as calls the pass answers:
//   __vek_block_of(K)      the kernel's block function (K itself when none)
//   __vek_fiber_reason(K)  why K stays on fibers (null: it has a block function)
#ifndef VEK_EMU_BLOCKPASS_KERNEL_QUESTIONS_H
#define VEK_EMU_BLOCKPASS_KERNEL_QUESTIONS_H

#include <map>
#include <vector>

#include "llvm/ADT/MapVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Module.h"
#include "reasons.h"

namespace vekpass {

class KernelQuestions {
 public:
  explicit KernelQuestions(llvm::Module& m);
  // False when the module asks nothing.
  bool any() const { return blockOf_ || fiberReason_; }
  // The kernels asked about, each with the first question about it.
  const llvm::MapVector<llvm::Function*, llvm::CallBase*>& kernels() const { return kernels_; }
  // Replaces every call, whatever happens, so the module never refers to
  // the two functions.
  void answer(std::map<llvm::Function*, Outcome>& outcomes);

 private:
  llvm::Module& m_;
  llvm::Function* blockOf_;
  llvm::Function* fiberReason_;
  std::vector<llvm::CallBase*> questions_;
  llvm::MapVector<llvm::Function*, llvm::CallBase*> kernels_;
};

// One remark per kernel: -Rpass=vek-block names the block functions,
// -Rpass-missed=vek-block the kernels on fibers and why.
void remark(llvm::Function& kernel, const Outcome& o, llvm::CallBase* question);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_KERNEL_QUESTIONS_H
