// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Regions that only the first items of a row have work in: a branch on
// tid.x < s (s the same for the whole block) whose other side does
// nothing. The x loop of such a region stops at min(s, blockDim.x), so
// a tree reduction runs s items at each step instead of the whole block.
// The items it skips would have reached the branch doing nothing that
// lasts (everything on the way is the same for every item) and then done
// nothing either: skipping them changes no result. In a nest of its own
// (a loop per region) whose items all come straight to the test, with a
// bound known before the nest starts, the bound is computed once there,
// the test goes (every item the loop runs has work), and a bound of 0
// skips the nest.
#include "item_loops/item_loop_stages.h"
#include "item_loops/item_nests.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PatternMatch.h"
#include "marks.h"
#include "reasons.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace vekpass {

namespace {

// Whether v is the same for every item of a row after privatisation: the
// marks tell for the kernel's own values; what the stages added is judged
// by its operands (a reload from a block-wide slot is uniform, one indexed
// by the item is not).
class RowUniform {
 public:
  explicit RowUniform(Function& f) : entry_(&f.getEntryBlock()) {}
  bool operator()(Value* v) {
    auto* i = dyn_cast<Instruction>(v);
    if (!i) return true;  // arguments, constants, globals
    auto it = memo_.find(i);
    if (it != memo_.end()) return it->second;
    memo_[i] = false;  // a cycle through a phi is not proven uniform
    bool r = judge(*i);
    memo_[i] = r;
    return r;
  }

 private:
  bool judge(Instruction& i) {
    if (marks::divergent(i)) return false;
    const StringRef role = marks::role(i);
    if (role == marks::kRoleTidX || role == marks::kRoleItem) return false;
    if (isa<AllocaInst>(i)) return i.getParent() == entry_;
    if (auto* phi = dyn_cast<PHINode>(&i)) {
      // The kernel's phis carry their marks; the loops' own are per item.
      if (marks::inSkeleton(*phi->getParent())) return false;
      return true;
    }
    if (i.mayHaveSideEffects() || isa<CallBase>(i)) return false;
    if (auto* load = dyn_cast<LoadInst>(&i))
      if (load->isVolatile() || load->isAtomic()) return false;
    for (Value* op : i.operands())
      if (!(*this)(op)) return false;
    return true;
  }
  BasicBlock* entry_;
  DenseMap<Instruction*, bool> memo_;
};

// Nothing an item does here outlasts it, except uniform stores.
bool harmless(Instruction& i, RowUniform& uniform) {
  if (auto* store = dyn_cast<StoreInst>(&i))
    return store->isSimple() && uniform(store->getValueOperand()) && uniform(store->getPointerOperand());
  if (auto* ii = dyn_cast<IntrinsicInst>(&i))
    if (isa<DbgInfoIntrinsic>(ii) || ii->isLifetimeStartOrEnd() || ii->isAssumeLikeIntrinsic()) return true;
  return !i.mayHaveSideEffects();
}

// The bound b such that `cond` holds exactly for the items x < b, and
// which side of the branch those items take; null when it is no such test.
struct Split {
  Value* bound = nullptr;
  bool workOnTrue = true;
  bool isSigned = false;  // a negative bound means no item
};

bool isTidX(Value* v) {
  Value* inner = v;
  match(v, m_ZExt(m_Value(inner)));
  auto* i = dyn_cast<Instruction>(inner);
  return i && marks::role(*i) == marks::kRoleTidX;
}

Split splitOf(Value* cond, RowUniform& uniform) {
  auto* cmp = dyn_cast<ICmpInst>(cond);
  if (!cmp) return {};
  Value* a = cmp->getOperand(0);
  Value* b = cmp->getOperand(1);
  ICmpInst::Predicate p = cmp->getPredicate();
  if (isTidX(b) && !isTidX(a)) {
    std::swap(a, b);
    p = ICmpInst::getSwappedPredicate(p);
  }
  // The limit is kept in 32 bits, as blockDim.x is.
  if (!isTidX(a) || !uniform(b) || b->getType()->getIntegerBitWidth() < 32) return {};
  switch (p) {
    case ICmpInst::ICMP_ULT:
      return {b, true, false};
    case ICmpInst::ICMP_UGE:
      return {b, false, false};
    case ICmpInst::ICMP_SLT:
      return {b, true, true};
    case ICmpInst::ICMP_SGE:
      return {b, false, true};
    case ICmpInst::ICMP_EQ:
      if (match(b, m_Zero())) return {ConstantInt::get(b->getType(), 1), true, false};
      return {};
    case ICmpInst::ICMP_NE:
      if (match(b, m_Zero())) return {ConstantInt::get(b->getType(), 1), false, false};
      return {};
    default:
      return {};
  }
}

// Blocks of the kernel reachable from `from` before the region ends.
DenseSet<BasicBlock*> reachable(BasicBlock* from) {
  DenseSet<BasicBlock*> seen;
  SmallVector<BasicBlock*, 16> work{from};
  while (!work.empty()) {
    BasicBlock* b = work.pop_back_val();
    if (marks::inSkeleton(*b) || !seen.insert(b).second) continue;
    for (BasicBlock* s : successors(b)) work.push_back(s);
  }
  return seen;
}

// Blocks of the kernel from which `to` is reached within the region.
DenseSet<BasicBlock*> leadingTo(BasicBlock* to) {
  DenseSet<BasicBlock*> seen;
  SmallVector<BasicBlock*, 16> work(pred_begin(to), pred_end(to));
  while (!work.empty()) {
    BasicBlock* b = work.pop_back_val();
    if (marks::inSkeleton(*b) || !seen.insert(b).second) continue;
    for (BasicBlock* p : predecessors(b)) work.push_back(p);
  }
  return seen;
}

bool trimmable(BranchInst& br, RowUniform& uniform, bool workOnTrue) {
  BasicBlock* at = br.getParent();
  for (BasicBlock* s : successors(at))
    if (reachable(s).count(at)) return false;  // taken more than once per item
  // Every item comes here the same way.
  for (BasicBlock* b : leadingTo(at)) {
    for (Instruction& i : *b) {
      if (!harmless(i, uniform)) return false;
      if (auto* t = dyn_cast<BranchInst>(&i))
        if (t->isConditional() && !uniform(t->getCondition())) return false;
      if (isa<SwitchInst>(i) || isa<InvokeInst>(i)) return false;
    }
  }
  for (Instruction& i : *at)
    if (&i != &br && !harmless(i, uniform)) return false;
  // The items past the bound do nothing from here to the region's end.
  for (BasicBlock* b : reachable(br.getSuccessor(workOnTrue ? 1 : 0)))
    for (Instruction& i : *b)
      if (!harmless(i, uniform)) return false;
  return true;
}

// Nothing on the way from the nest's start to the test, nor on the side
// the items past the bound take, does anything but compute, and nothing the
// nest computes is used after it: a nest with no item past the bound can be
// skipped as a whole.
bool skippable(BranchInst& br, bool workOnTrue, const ItemNest& nest) {
  auto quiet = [](BasicBlock* b, Instruction* except) {
    for (Instruction& i : *b) {
      if (&i == except || isa<DbgInfoIntrinsic>(i)) continue;
      if (i.mayHaveSideEffects()) return false;
    }
    return true;
  };
  BasicBlock* at = br.getParent();
  for (BasicBlock* b : leadingTo(at)) {
    auto* t = dyn_cast<BranchInst>(b->getTerminator());
    if (!t || t->isConditional() || !quiet(b, nullptr)) return false;
  }
  if (!quiet(at, &br)) return false;
  for (BasicBlock* b : reachable(br.getSuccessor(workOnTrue ? 1 : 0)))
    if (!quiet(b, nullptr)) return false;
  for (BasicBlock* b : nest.blocks)
    for (Instruction& i : *b)
      for (User* u : i.users())
        if (!nest.blocks.count(cast<Instruction>(u)->getParent())) return false;
  return nest.pre && nest.done && !isa<PHINode>(nest.done->front());
}

}  // namespace

std::string trimRegions(Function& f, Runtime&) {
  const std::vector<ItemNest> nests = itemNests(f);
  if (nests.empty() || !nests.front().xBound)
    return "internal: no item loops to trim (vek-loops has not run)";
  auto* state = dyn_cast_or_null<PHINode>(marks::find(f, marks::kRoleState));
  RowUniform uniform(f);
  struct Cut {
    BranchInst* br;
    Split split;
  };
  std::vector<std::vector<Cut>> cuts(nests.size());
  bool any = false;
  for (size_t k = 0; k < nests.size(); ++k) {
    for (BasicBlock& bb : f) {
      if (marks::inSkeleton(bb) || !nests[k].blocks.count(&bb)) continue;
      auto* br = dyn_cast<BranchInst>(bb.getTerminator());
      if (!br || !br->isConditional()) continue;
      Split s = splitOf(br->getCondition(), uniform);
      if (s.bound && trimmable(*br, uniform, s.workOnTrue)) {
        cuts[k].push_back({br, s});
        any = true;
      }
    }
  }
  if (!any) return "";
  LLVMContext& c = f.getContext();
  Type* i32 = Type::getInt32Ty(c);
  BasicBlock* entry = &f.getEntryBlock();
  const DebugLoc at0 = line0(f);
  IRBuilder<> b(c);
  DominatorTree dt(f);
  auto clamp = [&](const Split& split) {
    Value* bound = split.bound;
    if (split.isSigned) {
      Constant* zero = ConstantInt::get(bound->getType(), 0);
      bound = b.CreateSelect(b.CreateICmpSLT(bound, zero), zero, bound);
    }
    return bound;
  };
  for (size_t k = 0; k < nests.size(); ++k) {
    if (cuts[k].empty()) continue;
    const ItemNest& nest = nests[k];
    Value* bdx = nest.xBound->getOperand(1);
    if (cuts[k].size() == 1 && nest.pre) {
      Cut& cut = cuts[k].front();
      auto* def = dyn_cast<Instruction>(cut.split.bound);
      const bool before =
          !def || (!nest.blocks.count(def->getParent()) && dt.dominates(def, nest.pre->getTerminator()));
      if (before && skippable(*cut.br, cut.split.workOnTrue, nest)) {
        Instruction* t = nest.pre->getTerminator();
        b.SetInsertPoint(t);
        b.SetCurrentDebugLocation(at0);
        Value* bound = clamp(cut.split);
        Value* wide = b.CreateZExtOrTrunc(bdx, bound->getType());
        Value* least = b.CreateSelect(b.CreateICmpULT(bound, wide), bound, wide);
        Value* end = b.CreateZExtOrTrunc(least, i32, "vek.row.end");
        Instruction* skip =
            b.CreateCondBr(b.CreateICmpEQ(end, ConstantInt::get(i32, 0)), nest.done, t->getSuccessor(0));
        marks::setRole(*skip, marks::kRoleRegion);
        t->eraseFromParent();
        nest.xBound->setOperand(1, end);
        cut.br->setCondition(ConstantInt::getBool(c, cut.split.workOnTrue));
        continue;
      }
    }
    b.SetInsertPoint(entry, entry->begin());
    b.SetCurrentDebugLocation(at0);
    AllocaInst* limit = b.CreateAlloca(i32, nullptr, "vek.limit");
    // Every region starts with the whole row.
    b.SetInsertPoint(nest.pre ? nest.pre->getTerminator()
                     : state  ? state->getParent()->getTerminator()
                              : entry->getTerminator());
    b.CreateStore(bdx, limit);
    for (Cut& cut : cuts[k]) {
      b.SetInsertPoint(cut.br);
      b.SetCurrentDebugLocation(at0);
      Value* bound = clamp(cut.split);
      Value* wide = b.CreateZExtOrTrunc(b.CreateLoad(i32, limit), bound->getType());
      Value* least = b.CreateSelect(b.CreateICmpULT(bound, wide), bound, wide);
      b.CreateStore(b.CreateZExtOrTrunc(least, i32), limit);
    }
    b.SetInsertPoint(nest.xBound);
    nest.xBound->setOperand(1, b.CreateLoad(i32, limit, "vek.row.end"));
  }
  return "";
}

}  // namespace vekpass
