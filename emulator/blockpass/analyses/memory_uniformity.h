// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Loads that give every item of a block the same value because of the
// memory they read: a global variable no code of the module writes (what
// __constant__ memory is), and a __shared__ variable that no item writes
// in the region where the load runs (written before a barrier, read after
// it). The uniformity analysis asks this for loads at a uniform address.
#ifndef VEK_EMU_BLOCKPASS_ANALYSES_MEMORY_UNIFORMITY_H
#define VEK_EMU_BLOCKPASS_ANALYSES_MEMORY_UNIFORMITY_H

#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallBitVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Instructions.h"

namespace vekpass {

class MemoryUniformity {
 public:
  MemoryUniformity(llvm::Function& f, const std::vector<llvm::Instruction*>& barriers);
  // True when every item that runs `load` reads the same value from its
  // (uniform) address.
  bool sameForAll(const llvm::LoadInst& load);

 private:
  struct Facts {
    bool known = false;  // every use of the variable was understood
    std::vector<const llvm::Instruction*> writes;
  };
  const Facts& factsOf(const llvm::GlobalVariable& g);
  // The barriers (1 + index; 0 is the kernel's start) after which i may run
  // before the next barrier.
  llvm::SmallBitVector regionsOf(const llvm::Instruction& i);

  llvm::Function& f_;
  llvm::DenseMap<const llvm::Instruction*, unsigned> barrierIndex_;
  llvm::DenseMap<const llvm::BasicBlock*, llvm::SmallBitVector> in_;
  llvm::DenseMap<const llvm::GlobalVariable*, Facts> facts_;
  bool callsOut_ = false;
};

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_ANALYSES_MEMORY_UNIFORMITY_H
