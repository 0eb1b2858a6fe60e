// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-uniformity: the values that may differ between the work-items of a
// block, and the barriers that some items may skip.
#ifndef VEK_EMU_BLOCKPASS_ANALYSES_UNIFORMITY_H
#define VEK_EMU_BLOCKPASS_ANALYSES_UNIFORMITY_H

#include <cstdint>
#include <string>
#include <vector>

#include "analyses/memory_uniformity.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/IR/DebugLoc.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "runtime_calls.h"

namespace vekpass {

class Uniformity {
 public:
  Uniformity(llvm::Function& f, const llvm::Value* wi, const std::vector<llvm::Instruction*>& barriers);
  bool divergent(const llvm::Value* v) const { return divergent_.count(v) != 0; }
  // Null when every barrier is reached by all items or none, else the first that is not.
  const llvm::Instruction* divergentBarrier(const std::vector<llvm::Instruction*>& barriers) const;
  // Why `barrier` (a divergent one) may be skipped by some items: the
  // branch that decides it and the per-item value it tests, with lines.
  std::string cause(const llvm::Instruction& barrier) const;

 private:
  bool valueDivergent(const llvm::Instruction& i) const;
  bool addRegion(const llvm::BasicBlock* branch);
  std::string origin(const llvm::Value* v) const;
  llvm::Function& f_;
  const llvm::Value* wi_;
  llvm::DenseSet<const llvm::Value*> divergent_;
  llvm::DenseSet<const llvm::BasicBlock*> joins_;     // phis here may differ
  llvm::DenseSet<const llvm::BasicBlock*> under_;     // control-dependent on a divergent branch
  llvm::DenseSet<const llvm::BasicBlock*> loopsOut_;  // values here may differ (divergent loop exits)
  llvm::DenseSet<const llvm::BasicBlock*> done_;
  llvm::DenseMap<const llvm::BasicBlock*, const llvm::Instruction*> branchOf_;  // first to put it under_
  llvm::DenseSet<const llvm::Value*> readOnlyByValue_;
  llvm::PostDominatorTree pdt_;
  mutable MemoryUniformity memory_;
};

// Marks the values that may differ between items (marks.h); fails when a
// barrier is not reached by all items or none.
std::string markDivergence(llvm::Function& f, Runtime& rt, llvm::DebugLoc* at = nullptr);

// A load of the work-item state at a constant offset, or -1.
int64_t itemOffset(const llvm::LoadInst& load, const llvm::Value* wi, const llvm::DataLayout& dl);

// True when the memory behind p is only ever read through p.
bool onlyRead(llvm::Value* p);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ANALYSES_UNIFORMITY_H
