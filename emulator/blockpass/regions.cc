// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The regions of a block function: the code between two barriers runs for
// every item before the next region starts. This stage makes every barrier
// the last instruction before its block's branch, so loop emission can cut
// there, and gives written by-value arguments their per-item copies first.
#include "block_pass.h"
#include "llvm/IR/IRBuilder.h"

using namespace llvm;

namespace vekpass {

namespace {

// A by-value argument is one copy for the whole block; an item that writes
// it (or lets its address out) gets its own copy, as on fibers.
void copyWrittenByValueArguments(Function& f) {
  const DataLayout& dl = f.getParent()->getDataLayout();
  const DebugLoc at0 = line0(f);
  BasicBlock& entry = f.getEntryBlock();
  for (Argument& a : f.args()) {
    if (!a.hasByValAttr() || onlyRead(&a)) continue;
    Type* t = a.getParamByValType();
    IRBuilder<> b(&entry, entry.getFirstInsertionPt());
    b.SetCurrentDebugLocation(at0);
    AllocaInst* copy = b.CreateAlloca(t, nullptr, a.getName() + ".item");
    const Align align = a.getParamAlign().valueOrOne();
    copy->setAlignment(std::max(align, dl.getPrefTypeAlign(t)));
    a.replaceAllUsesWith(copy);
    b.SetInsertPoint(copy->getNextNode());
    b.SetCurrentDebugLocation(at0);
    b.CreateMemCpy(copy, copy->getAlign(), &a, align, dl.getTypeAllocSize(t));
  }
}

}  // namespace

std::vector<Instruction*> barriersOf(Function& f, const Runtime& rt) {
  std::vector<Instruction*> barriers;
  for (BasicBlock& bb : f)
    for (Instruction& i : bb)
      if (rt.isBarrier(i)) barriers.push_back(&i);
  return barriers;
}

BasicBlock* regionAfter(Instruction& barrier) {
  auto* br = dyn_cast_or_null<BranchInst>(barrier.getNextNode());
  if (!br || !br->isUnconditional()) return nullptr;
  BasicBlock* next = br->getSuccessor(0);
  // The loops jump straight there: it must be this barrier's alone.
  if (next->getSinglePredecessor() != barrier.getParent() || isa<PHINode>(next->front())) return nullptr;
  return next;
}

std::string isolateRegions(Function& f, Runtime& rt) {
  copyWrittenByValueArguments(f);
  for (Instruction* bar : barriersOf(f, rt))
    if (!regionAfter(*bar)) bar->getParent()->splitBasicBlock(bar->getNextNode(), "vek.after.barrier");
  return "";
}

}  // namespace vekpass
