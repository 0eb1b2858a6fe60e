// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The item loop nests of a block function, found by their marks.
#include "item_loops/item_nests.h"

#include "marks.h"

using namespace llvm;

namespace vekpass {

namespace {

// The incoming block of phi whose value is the constant 0 (where its loop starts).
BasicBlock* startOf(PHINode* phi) {
  for (unsigned k = 0; k < phi->getNumIncomingValues(); ++k)
    if (auto* c = dyn_cast<ConstantInt>(phi->getIncomingValue(k)))
      if (c->isZero()) return phi->getIncomingBlock(k);
  return nullptr;
}

PHINode* phiWithRole(BasicBlock* bb, StringRef role) {
  if (!bb) return nullptr;
  for (PHINode& phi : bb->phis())
    if (marks::role(phi) == role) return &phi;
  return nullptr;
}

}  // namespace

// Works outward from the dispatch in the x head to the y and z heads, then inward over the blocks
// that the dispatch reaches.
std::vector<ItemNest> itemNests(Function& f) {
  std::vector<ItemNest> nests;
  for (BasicBlock& bb : f) {
    Instruction* t = bb.getTerminator();
    if (!t || marks::role(*t) != marks::kRoleDispatch) continue;
    ItemNest n{};
    n.dispatch = t;
    n.x = phiWithRole(&bb, marks::kRoleTidX);
    for (Instruction& i : bb)
      if (marks::role(i) == marks::kRoleItem) n.item = &i;
    // Each inner counter gets its 0 from the head of the loop around it: x from the y head, y from
    // the z head. A missing phi passes null along, and the nest is skipped below.
    n.y = phiWithRole(n.x ? startOf(n.x) : nullptr, marks::kRoleTidY);
    n.z = phiWithRole(n.y ? startOf(n.y) : nullptr, marks::kRoleTidZ);
    if (!n.x || !n.y || !n.z || !n.item) continue;
    // The bound compares x + 1, so it is a user of a user of x.
    for (User* u : n.x->users())
      for (User* uu : u->users())
        if (auto* cmp = dyn_cast<ICmpInst>(uu))
          if (marks::role(*cmp) == marks::kRoleXBound) n.xBound = cmp;
    BasicBlock* from = startOf(n.z);
    if (from && marks::role(*from->getTerminator()) == marks::kRoleRegion) n.pre = from;
    // Besides its start, the z head is entered from the z latch, whose other successor leaves the
    // nest.
    for (unsigned k = 0; k < n.z->getNumIncomingValues(); ++k) {
      BasicBlock* latch = n.z->getIncomingBlock(k);
      if (latch == from) continue;
      for (BasicBlock* s : successors(latch))
        if (s != n.z->getParent()) n.done = s;
    }
    // The walk ends at skeleton blocks such as the x latch; the insert also stops it going round
    // the kernel's own loops forever.
    SmallVector<BasicBlock*, 16> work(succ_begin(&bb), succ_end(&bb));
    while (!work.empty()) {
      BasicBlock* b = work.pop_back_val();
      if (marks::inSkeleton(*b) || !n.blocks.insert(b).second) continue;
      for (BasicBlock* s : successors(b)) work.push_back(s);
    }
    nests.push_back(std::move(n));
  }
  return nests;
}

}  // namespace vekpass
