// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A loop in two copies behind one branch, for checks that can be made once
// for the whole loop: the copy that runs when they pass carries fewer of
// its own. The loop is first put in LCSSA form with dedicated exits, so
// that every value it leaves behind passes through a phi of an exit block,
// which then takes one more entry per edge from the clone.
#include "checks/loop_versioning.h"

#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/LoopSimplify.h"
#include "llvm/Transforms/Utils/LoopUtils.h"

using namespace llvm;

namespace vekpass {

BasicBlock* versionLoop(Loop& l, DominatorTree& dt, LoopInfo& li, ValueToValueMapTy& map) {
  BasicBlock* pre = l.getLoopPreheader();
  if (!pre || isa<IndirectBrInst>(pre->getTerminator())) return nullptr;
  if (!l.hasDedicatedExits()) formDedicatedExitBlocks(&l, &dt, &li, nullptr, false);
  if (!l.hasDedicatedExits()) return nullptr;
  // The nest: a value of an inner loop may be used past the outer one.
  formLCSSARecursively(l, dt, &li, nullptr);
  if (!l.isRecursivelyLCSSAForm(dt, li)) return nullptr;
  BasicBlock* fast = SplitBlock(pre, pre->getTerminator(), &dt, &li, nullptr, "vek.fast");
  SmallVector<BasicBlock*, 16> blocks;
  Loop* clone = cloneLoopWithPreheader(fast, pre, &l, map, ".vek.slow", &li, &dt, blocks);
  remapInstructionsInBlocks(blocks, map);
  SmallVector<BasicBlock*, 4> exits;
  l.getUniqueExitBlocks(exits);
  for (BasicBlock* exit : exits)
    for (PHINode& phi : exit->phis()) {
      const unsigned n = phi.getNumIncomingValues();
      for (unsigned k = 0; k < n; ++k) {
        BasicBlock* from = phi.getIncomingBlock(k);
        if (!l.contains(from)) continue;
        Value* v = phi.getIncomingValue(k);
        auto it = map.find(v);
        phi.addIncoming(it != map.end() ? static_cast<Value*>(it->second) : v, cast<BasicBlock>(map[from]));
      }
    }
  Instruction* old = pre->getTerminator();
  // A placeholder condition: the caller replaces it.
  BranchInst::Create(cast<BasicBlock>(map[fast]), fast, ConstantInt::getFalse(pre->getContext()), old);
  old->eraseFromParent();
  (void)clone;
  return pre;
}

}  // namespace vekpass
