// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block function's stages after the uniformity marks, in the order the
// block pass runs them; each is also a pass of its own (stage_passes.cc).
// The stages after vek-loops find the item loop nests by their marks.
#include "block_pass.h"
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

std::vector<ItemNest> itemNests(Function& f) {
  std::vector<ItemNest> nests;
  for (BasicBlock& bb : f) {
    Instruction* t = bb.getTerminator();
    if (!t || marks::role(*t) != "dispatch") continue;
    ItemNest n{};
    n.dispatch = t;
    n.x = phiWithRole(&bb, "tid.x");
    for (Instruction& i : bb)
      if (marks::role(i) == "item") n.item = &i;
    n.y = phiWithRole(n.x ? startOf(n.x) : nullptr, "tid.y");
    n.z = phiWithRole(n.y ? startOf(n.y) : nullptr, "tid.z");
    if (!n.x || !n.y || !n.z || !n.item) continue;
    for (User* u : n.x->users())
      for (User* uu : u->users())
        if (auto* cmp = dyn_cast<ICmpInst>(uu))
          if (marks::role(*cmp) == "x-bound") n.xBound = cmp;
    BasicBlock* from = startOf(n.z);
    if (from && marks::role(*from->getTerminator()) == "region") n.pre = from;
    for (unsigned k = 0; k < n.z->getNumIncomingValues(); ++k) {
      BasicBlock* latch = n.z->getIncomingBlock(k);
      if (latch == from) continue;
      for (BasicBlock* s : successors(latch))
        if (s != n.z->getParent()) n.done = s;
    }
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

std::string buildItemLoops(Function& f, Runtime& rt) {
  using Stage = std::string (*)(Function&, Runtime&);
  for (Stage stage : {isolateRegions, emitItemLoops, privatise, strideLoops, trimRegions, storeItemPerRow}) {
    std::string why = stage(f, rt);
    if (!why.empty()) return why;
  }
  marks::strip(f);
  return "";
}

}  // namespace vekpass
