// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The item state's threadIdx.x is written for every item, volatile, since
// code the pass did not see and the fault handler read it; that store keeps
// an item loop from vectorising. A nest of its own region whose code is
// straight (no branch left after trimming, nothing called that could read
// threadIdx) writes a marker for x once per row instead: a fault there names
// the row, x from 0 to blockDim.x - 1, with the right block and y, z. Nests
// with branches keep the exact item: their loops would not vectorise anyway.
#include "item_loops/item_loop_stages.h"
#include "item_loops/item_nests.h"
#include "llvm/IR/IntrinsicInst.h"
#include "marks.h"
#include "runtime_calls.h"

using namespace llvm;

namespace vekpass {

namespace {

bool straight(const ItemNest& nest) {
  for (BasicBlock* b : nest.blocks) {
    auto* br = dyn_cast<BranchInst>(b->getTerminator());
    if (!br || (br->isConditional() && !isa<ConstantInt>(br->getCondition()))) return false;
    for (Instruction& i : *b)
      if (auto* call = dyn_cast<CallBase>(&i))
        if (!isa<IntrinsicInst>(call)) return false;
  }
  return true;
}

// The volatile store of x in the nest's x head.
StoreInst* itemStore(const ItemNest& nest) {
  for (Instruction& i : *nest.x->getParent())
    if (auto* store = dyn_cast<StoreInst>(&i))
      if (store->isVolatile() && store->getValueOperand() == nest.x) return store;
  return nullptr;
}

}  // namespace

std::string storeItemPerRow(Function& f, Runtime&) {
  for (const ItemNest& nest : itemNests(f)) {
    if (!nest.pre || !straight(nest)) continue;
    StoreInst* store = itemStore(nest);
    if (!store) continue;
    Instruction* rowEnd = nest.y->getParent()->getTerminator();
    // The address (a cast of an offset from the state pointer) moves along.
    SmallVector<Instruction*, 2> chain;
    for (Value* p = store->getPointerOperand(); auto* i = dyn_cast<Instruction>(p);) {
      if (i->getParent() != store->getParent()) break;
      chain.push_back(i);
      if (i->getNumOperands() == 0) break;
      p = i->getOperand(0);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->moveBefore(rowEnd);
    store->setOperand(0, ConstantInt::get(nest.x->getType(), abi::kRowOfItems));
    store->moveBefore(rowEnd);
  }
  return "";
}

}  // namespace vekpass
