// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The regions of a block function: the code between two barriers runs for
// every item before the next region starts. This stage makes every barrier
// the last instruction before its block's branch, so loop emission can cut
// there, and gives written by-value arguments their per-item copies first.
// A uniform branch that decides which barrier comes next ends a block of
// its own, so that it can run once for the block, between item loops.
#include "item_loops/regions.h"

#include "analyses/uniformity.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "marks.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

// A by-value argument is one copy for the whole block; an item that writes
// it (or lets its address out) gets its own copy, as on fibers. True when
// one was made.
bool copyWrittenByValueArguments(Function& f) {
  bool copied = false;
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
    copied = true;
  }
  return copied;
}

namespace {

bool uniformValue(const Value* v) {
  const auto* i = dyn_cast<Instruction>(v);
  return !i || !marks::divergent(*i);
}

bool conditional(const Instruction* t) {
  if (const auto* br = dyn_cast<BranchInst>(t)) return br->isConditional();
  return isa<SwitchInst>(t);
}

// The successors of every barrier's block are where regions start; the
// walk from a branch stops at its post-dominator (where its sides meet).
bool reachesBarrierBefore(BasicBlock* from, BasicBlock* stop, const DenseSet<BasicBlock*>& barrierBlocks) {
  DenseSet<BasicBlock*> seen;
  SmallVector<BasicBlock*, 16> work{from};
  while (!work.empty()) {
    BasicBlock* b = work.pop_back_val();
    if (b == stop || !seen.insert(b).second) continue;
    if (barrierBlocks.count(b)) return true;
    for (BasicBlock* s : successors(b)) work.push_back(s);
  }
  return false;
}

// The walks below may each cover the function, once per branch: past this
// many blocks the regions keep the switch form, to bound compile time.
constexpr size_t kMaxBlocksForRegionLoops = 4000;

// Uniform branches with a barrier between them and where their sides meet
// (barrier loops, branches around barriers) get a block of their own.
void isolateBarrierBranches(Function& f, const std::vector<Instruction*>& barriers) {
  if (f.size() > kMaxBlocksForRegionLoops) return;
  DenseSet<BasicBlock*> barrierBlocks;
  for (Instruction* bar : barriers) barrierBlocks.insert(bar->getParent());
  PostDominatorTree pdt(f);
  std::vector<BasicBlock*> split;
  for (BasicBlock& bb : f) {
    Instruction* t = bb.getTerminator();
    if (!t || !conditional(t) || !uniformValue(t->getOperand(0))) continue;
    if (&*bb.getFirstNonPHIOrDbg() == t) continue;
    DomTreeNode* node = pdt.getNode(&bb);
    BasicBlock* stop = node && node->getIDom() ? node->getIDom()->getBlock() : nullptr;
    for (BasicBlock* s : successors(&bb))
      if (reachesBarrierBefore(s, stop, barrierBlocks)) {
        split.push_back(&bb);
        break;
      }
  }
  for (BasicBlock* bb : split) bb->splitBasicBlock(bb->getTerminator(), "vek.barrier.branch");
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
  const bool copied = copyWrittenByValueArguments(f);
  const std::vector<Instruction*> barriers = barriersOf(f, rt);
  // The argument was the same for every item, and so was every address
  // computed from it; in the item's copy they are the item's own.
  if (copied && !barriers.empty()) {
    std::string why = markDivergence(f, rt);
    if (!why.empty()) return why;
  }
  for (Instruction* bar : barriers)
    if (!regionAfter(*bar)) bar->getParent()->splitBasicBlock(bar->getNextNode(), "vek.after.barrier");
  if (!barriers.empty()) isolateBarrierBranches(f, barriers);
  return "";
}

namespace {

bool basedOnAlloca(const Value* p) {
  SmallVector<const Value*, 4> objects;
  getUnderlyingObjects(p, objects);
  for (const Value* o : objects)
    if (isa<AllocaInst>(o)) return true;
  return false;
}

// Code that may run once for the whole block instead of once per item: the
// same for every item, with no effect but its value, and not touching
// per-item variables.
bool onceForBlock(const Instruction& i, const Runtime& rt) {
  if (marks::divergent(i)) return false;
  if (isa<DbgInfoIntrinsic>(i)) return true;
  if (const auto* call = dyn_cast<CallInst>(&i))
    return rt.currentItem && call->getCalledOperand()->stripPointerCasts() == rt.currentItem;
  if (i.isTerminator()) {
    if (isa<ReturnInst>(i)) return true;
    if (const auto* br = dyn_cast<BranchInst>(&i))
      return !br->isConditional() || uniformValue(br->getCondition());
    if (const auto* sw = dyn_cast<SwitchInst>(&i)) return uniformValue(sw->getCondition());
    return false;
  }
  if (const auto* load = dyn_cast<LoadInst>(&i)) {
    if (!load->isSimple() || basedOnAlloca(load->getPointerOperand())) return false;
  } else if (!isa<PHINode>(i) && !isa<BinaryOperator>(i) && !isa<UnaryOperator>(i) && !isa<CastInst>(i) &&
             !isa<CmpInst>(i) && !isa<SelectInst>(i) && !isa<GetElementPtrInst>(i) &&
             !isa<ExtractValueInst>(i) && !isa<InsertValueInst>(i) && !isa<ExtractElementInst>(i) &&
             !isa<InsertElementInst>(i) && !isa<ShuffleVectorInst>(i) && !isa<FreezeInst>(i)) {
    return false;
  }
  if (i.getType()->isPointerTy() && (isa<PHINode>(i) || isa<SelectInst>(i))) return false;
  for (const Value* op : i.operands())
    if (op->getType()->isPointerTy() && basedOnAlloca(op)) return false;
  return true;
}

}  // namespace

std::string arrangeRegionLoops(Function& f, const Runtime& rt, const std::vector<Instruction*>& barriers,
                               std::vector<std::vector<BasicBlock*>>& loops) {
  if (f.size() > kMaxBlocksForRegionLoops) return "too many blocks";
  DenseSet<BasicBlock*> cutAfter;  // blocks a barrier ends
  for (Instruction* bar : barriers) cutAfter.insert(bar->getParent());
  DenseSet<BasicBlock*> perItem;
  DenseSet<BasicBlock*> under;  // between a divergent branch and where its sides meet
  auto classify = [&] {
    perItem.clear();
    under.clear();
    for (BasicBlock& bb : f) {
      if (cutAfter.count(&bb)) {
        perItem.insert(&bb);
        continue;
      }
      for (Instruction& i : bb)
        if (!onceForBlock(i, rt)) {
          perItem.insert(&bb);
          break;
        }
    }
    // Everything between a divergent branch and where its sides meet runs per item.
    PostDominatorTree pdt(f);
    for (BasicBlock& bb : f) {
      Instruction* t = bb.getTerminator();
      if (!conditional(t) || uniformValue(t->getOperand(0))) continue;
      DomTreeNode* node = pdt.getNode(&bb);
      BasicBlock* stop = node && node->getIDom() ? node->getIDom()->getBlock() : nullptr;
      SmallVector<BasicBlock*, 16> work(succ_begin(&bb), succ_end(&bb));
      while (!work.empty()) {
        BasicBlock* b = work.pop_back_val();
        if (b == stop || !under.insert(b).second) continue;
        perItem.insert(b);
        for (BasicBlock* s : successors(b)) work.push_back(s);
      }
    }
  };
  classify();
  // Values that enter a region's first block along several ways (a barrier
  // loop's counter, an item's running sum): the uniform ones keep their
  // phis in a block of their own, which runs once per block; each item's
  // own goes through a private variable that every way in stores to.
  // The head of a loop around a barrier starts a region whatever runs
  // before it.
  std::vector<BasicBlock*> heads;
  DenseSet<BasicBlock*> loopHeads;
  {
    DominatorTree dt(f);
    LoopInfo li(dt);
    for (Loop* l : li.getLoopsInPreorder())
      for (BasicBlock* b : cutAfter)
        if (l->contains(b)) {
          loopHeads.insert(l->getHeader());
          break;
        }
  }
  for (BasicBlock& bb : f) {
    if (!perItem.count(&bb) || !loopHeads.count(&bb)) continue;
    // A private variable stored on each edge in: no block may come twice.
    SmallVector<BasicBlock*, 4> from(pred_begin(&bb), pred_end(&bb));
    const size_t edges = from.size();
    llvm::sort(from);
    from.erase(std::unique(from.begin(), from.end()), from.end());
    if (from.size() == edges) heads.push_back(&bb);
  }
  for (BasicBlock* h : heads) {
    std::vector<PHINode*> own;
    for (PHINode& phi : h->phis())
      if (marks::divergent(phi)) own.push_back(&phi);
    for (PHINode* phi : own) {
      BasicBlock& entry = f.getEntryBlock();
      auto* slot = new AllocaInst(phi->getType(), f.getParent()->getDataLayout().getAllocaAddrSpace(),
                                  phi->getName() + ".carried", &*entry.getFirstInsertionPt());
      std::vector<std::pair<BasicBlock*, Value*>> ins;
      for (unsigned k = 0; k < phi->getNumIncomingValues(); ++k)
        if (std::find_if(ins.begin(), ins.end(),
                         [&](auto& e) { return e.first == phi->getIncomingBlock(k); }) == ins.end())
          ins.push_back({phi->getIncomingBlock(k), phi->getIncomingValue(k)});
      for (auto& [from, v] : ins) {
        BasicBlock* way = SplitEdge(from, h);
        auto* store = new StoreInst(v, slot, way->getTerminator());
        store->setDebugLoc(phi->getDebugLoc());
        marks::setDivergent(*store);
      }
      auto* load = new LoadInst(phi->getType(), slot, phi->getName(), &*h->getFirstInsertionPt());
      load->setDebugLoc(phi->getDebugLoc());
      marks::setDivergent(*load);
      phi->replaceAllUsesWith(load);
      phi->eraseFromParent();
    }
    if (!h->getFirstNonPHI()->isTerminator())
      h->splitBasicBlock(h->getFirstNonPHI(), h->getName() + ".vek.after.phis");
  }
  if (!heads.empty()) classify();
  // Where the sides of a uniform branch meet in code that runs per item, the
  // side that runs per item ends in a block of its own (uniform, empty), so
  // the meeting point starts an item loop with a single way in.
  std::vector<std::pair<BasicBlock*, SmallVector<BasicBlock*, 4>>> joins;
  for (BasicBlock& bb : f) {
    if (!perItem.count(&bb) || under.count(&bb) || isa<PHINode>(bb.front())) continue;
    SmallVector<BasicBlock*, 4> inside;
    bool outside = false;
    for (BasicBlock* p : predecessors(&bb)) {
      if (perItem.count(p) && !cutAfter.count(p)) {
        if (!is_contained(inside, p)) inside.push_back(p);
      } else {
        outside = true;
      }
    }
    if (outside && !inside.empty()) joins.push_back({&bb, inside});
  }
  for (auto& [join, inside] : joins) SplitBlockPredecessors(join, inside, ".vek.join");
  if (!joins.empty()) classify();
  // Item loops: blocks joined by edges that no barrier cuts.
  DenseMap<BasicBlock*, int> loopOf;
  loops.clear();
  for (BasicBlock& start : f) {
    if (!perItem.count(&start) || loopOf.count(&start)) continue;
    const int k = static_cast<int>(loops.size());
    loops.emplace_back();
    SmallVector<BasicBlock*, 16> work{&start};
    loopOf[&start] = k;
    while (!work.empty()) {
      BasicBlock* b = work.pop_back_val();
      loops[k].push_back(b);
      auto visit = [&](BasicBlock* nb) {
        if (perItem.count(nb) && !loopOf.count(nb)) {
          loopOf[nb] = k;
          work.push_back(nb);
        }
      };
      if (!cutAfter.count(b))
        for (BasicBlock* s : successors(b)) visit(s);
      for (BasicBlock* p : predecessors(b))
        if (!cutAfter.count(p)) visit(p);
    }
  }
  // Each loop needs one way in and one way out.
  for (std::vector<BasicBlock*>& blocks : loops) {
    const int k = loopOf[blocks.front()];
    BasicBlock* in = nullptr;
    unsigned edgesIn = 0;
    bool out = false;
    BasicBlock* to = nullptr;  // null: the loop ends in a return
    for (BasicBlock* b : blocks) {
      if (b == &f.getEntryBlock()) {
        in = b;
        ++edgesIn;
      }
      for (BasicBlock* p : predecessors(b)) {
        if (!cutAfter.count(p) && loopOf.lookup(p) == k && perItem.count(p)) continue;
        if (in && in != b) return "an item loop entered at two blocks";
        in = b;
        ++edgesIn;
      }
      Instruction* t = b->getTerminator();
      if (isa<UnreachableInst>(t)) continue;  // after a call that does not return
      if (isa<ReturnInst>(t)) {
        if (out && to) return "an item loop left for two places";
        out = true;
        continue;
      }
      if (!isa<BranchInst>(t) && !isa<SwitchInst>(t)) return "an item loop ends in an unusual terminator";
      for (BasicBlock* s : successors(b)) {
        if (!cutAfter.count(b) && perItem.count(s) && loopOf.lookup(s) == k) continue;
        if (out && to != s) return "an item loop left for two places";
        out = true;
        to = s;
      }
    }
    if (!in) return "an item loop without a way in";
    if (!out) return "an item loop without a way out";
    if (edgesIn > 1 && isa<PHINode>(in->front())) return "an item loop entered along two edges with values";
    // The entry block first.
    std::swap(*std::find(blocks.begin(), blocks.end(), in), blocks.front());
  }
  return "";
}

}  // namespace vekpass
