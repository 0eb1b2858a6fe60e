// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Which values may differ between the work-items of a block, as a
// conservative fixed point. Divergence starts at the item's own state
// (threadIdx), loads from memory (except the block-wide part of the item
// state: blockIdx, blockDim, gridDim, dynamic shared memory, and memory
// uniform by where it is: memory_uniformity.h), atomics and calls that may
// read memory (but a block vote's total); it flows through operands, into phis where
// paths from a divergent branch meet, and out of loops that items may
// leave after different iterations. A barrier is uniform when no divergent
// branch decides whether it runs.
#include "analyses/uniformity.h"

#include "canonicalise.h"
#include "item_loops/regions.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "marks.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

int64_t itemOffset(const LoadInst& load, const Value* wi, const DataLayout& dl) {
  if (!wi) return -1;
  APInt offset(dl.getIndexTypeSizeInBits(load.getPointerOperandType()), 0);
  const Value* base = load.getPointerOperand()->stripAndAccumulateConstantOffsets(dl, offset, true);
  if (base->stripPointerCasts() != wi->stripPointerCasts()) return -1;
  if (offset.isNegative() || offset.getZExtValue() >= abi::kBlockWideEnd) return -1;
  return static_cast<int64_t>(offset.getZExtValue());
}

bool onlyRead(Value* p) {
  for (User* u : p->users()) {
    if (auto* load = dyn_cast<LoadInst>(u)) {
      if (load->isVolatile()) return false;
    } else if (isa<GetElementPtrInst>(u) || isa<BitCastInst>(u)) {
      if (!onlyRead(u)) return false;
    } else if (auto* mt = dyn_cast<MemTransferInst>(u)) {
      if (mt->getRawDest() == p || mt->isVolatile()) return false;
    } else if (!isa<DbgInfoIntrinsic>(u)) {
      return false;
    }
  }
  return true;
}

Uniformity::Uniformity(Function& f, const Value* wi, const std::vector<Instruction*>& barriers)
    : f_(f), wi_(wi), pdt_(f), memory_(f, barriers) {
  for (Argument& a : f.args())
    if (a.hasByValAttr() && onlyRead(&a)) readOnlyByValue_.insert(&a);
  bool changed = true;
  while (changed) {
    changed = false;
    for (BasicBlock& b : f) {
      for (Instruction& i : b) {
        if (divergent_.count(&i) || !valueDivergent(i)) continue;
        divergent_.insert(&i);
        changed = true;
      }
      if (!done_.count(&b) && addRegion(&b)) changed = true;
    }
  }
}

bool Uniformity::valueDivergent(const Instruction& i) const {
  const BasicBlock* b = i.getParent();
  if (loopsOut_.count(b)) return true;
  if (auto* phi = dyn_cast<PHINode>(&i)) {
    if (joins_.count(b)) return true;
    for (const Value* v : phi->incoming_values())
      if (divergent_.count(v)) return true;
    return false;
  }
  if (auto* load = dyn_cast<LoadInst>(&i)) {
    if (load->isVolatile() || load->isAtomic()) return true;
    // The block-wide part of the item state is the same for every item.
    const int64_t at = itemOffset(*load, wi_, f_.getParent()->getDataLayout());
    if (at >= static_cast<int64_t>(abi::kTidEnd)) return false;
    if (at >= 0) return true;
    // So is memory no item writes while the load runs: constants, variables
    // no code writes, __shared__ variables written only in other regions,
    // and the block's copy of a by-value argument that the kernel only reads.
    if (divergent_.count(load->getPointerOperand())) return true;
    const Value* base = getUnderlyingObject(load->getPointerOperand());
    const auto* g = dyn_cast<GlobalVariable>(base);
    const bool fixed = (g && g->isConstant()) || readOnlyByValue_.count(base) || memory_.sameForAll(*load);
    return !fixed;
  }
  if (isa<AllocaInst>(i) || i.isAtomic() || isa<VAArgInst>(i) || isa<LandingPadInst>(i) || i.isEHPad())
    return true;
  // Calls that read no memory (the item pointer, math) are functions of
  // their operands; any other result may differ between items.
  if (auto* call = dyn_cast<CallBase>(&i)) {
    // A block vote's total, read after its barrier: the same for every item.
    if (const Function* callee = call->getCalledFunction())
      if (callee->getName() == "__vek_block_vote_total") return false;
    if (call->isInlineAsm() || call->isConvergent() || !call->doesNotAccessMemory())
      return !i.getType()->isVoidTy();
  }
  for (const Value* op : i.operands())
    if (divergent_.count(op)) return true;
  return false;
}

namespace {

// A block that is only `unreachable`: no item goes there (a switch's default
// when the cases cover every value).
bool neverRun(const BasicBlock* b) {
  return &b->front() == b->getTerminator() && isa<UnreachableInst>(b->getTerminator());
}

}  // namespace

// For a block ending in a divergent branch: the blocks between it and the
// point where its paths meet again run for some items only. A phi merges
// values of different items only where the paths of different items arrive
// through different predecessors: a block of the region, or the join, with
// two or more predecessors the branch reaches.
bool Uniformity::addRegion(const BasicBlock* b) {
  const Instruction* t = b->getTerminator();
  const Value* cond = nullptr;
  if (auto* br = dyn_cast<BranchInst>(t)) {
    if (br->isConditional()) cond = br->getCondition();
  } else if (auto* sw = dyn_cast<SwitchInst>(t)) {
    cond = sw->getCondition();
  } else if (t->getNumSuccessors() > 1) {
    cond = t;  // invoke and friends: items may leave either way
  }
  if (!cond || (cond != t && !divergent_.count(cond))) return false;
  done_.insert(b);
  SmallVector<const BasicBlock*, 8> taken;
  for (const BasicBlock* s : successors(b))
    if (!neverRun(s) && !is_contained(taken, s)) taken.push_back(s);
  if (taken.size() < 2) return false;
  const BasicBlock* join = taken.front();
  for (const BasicBlock* s : taken) {
    join = join ? pdt_.findNearestCommonDominator(join, s) : nullptr;
    if (!join) break;
  }
  SmallVector<const BasicBlock*, 16> work(taken.begin(), taken.end());
  DenseSet<const BasicBlock*> region;
  while (!work.empty()) {
    const BasicBlock* s = work.pop_back_val();
    if (s == join || !region.insert(s).second) continue;
    for (const BasicBlock* n : successors(s)) work.push_back(n);
  }
  auto mergesPaths = [&](const BasicBlock* x) {
    unsigned from = 0;
    for (const BasicBlock* p : predecessors(x))
      if ((p == b || region.count(p)) && ++from > 1) return true;
    return false;
  };
  bool changed = false;
  for (const BasicBlock* r : region) {
    if (under_.insert(r).second) {
      changed = true;
      branchOf_[r] = t;
    }
    if (mergesPaths(r)) changed |= joins_.insert(r).second;
  }
  if (join && mergesPaths(join)) changed |= joins_.insert(join).second;
  // Items may leave a loop through this branch after different numbers of
  // iterations: what the loop computes differs between them afterwards.
  if (region.count(b))
    for (const BasicBlock* r : region) changed |= loopsOut_.insert(r).second;
  return changed;
}

const Instruction* Uniformity::divergentBarrier(const std::vector<Instruction*>& barriers) const {
  for (const Instruction* i : barriers)
    if (under_.count(i->getParent())) return i;
  return nullptr;
}

// Follows the first divergent operand back to where the difference between
// items starts.
std::string Uniformity::origin(const Value* v) const {
  DenseSet<const Value*> seen;
  while (seen.insert(v).second) {
    const auto* i = dyn_cast<Instruction>(v);
    if (!i) return "a per-item value";
    const std::string at = whereInKernel(i);
    if (const auto* load = dyn_cast<LoadInst>(i)) {
      if (itemOffset(*load, wi_, f_.getParent()->getDataLayout()) >= 0) return "threadIdx" + at;
      if (!divergent_.count(load->getPointerOperand()))
        return std::string(load->isVolatile() || load->isAtomic() ? "a volatile or atomic load"
                                                                  : "a load from memory items may write") +
               at;
    }
    if (isa<PHINode>(i) && joins_.count(i->getParent())) return "a value merged after a per-item branch" + at;
    if (isa<AllocaInst>(i)) return "the address of a private variable" + at;
    if (i->isAtomic()) return "an atomic operation" + at;
    if (const auto* call = dyn_cast<CallBase>(i)) {
      const Function* callee = call->getCalledFunction();
      return "the result of " + (callee ? demangled(callee->getName()) : std::string("a call")) + at;
    }
    // What the loop's own exit makes differ is the last resort: what
    // decides the exit (memory, a call) is the cause.
    const Value* next = nullptr;
    int best = 0;
    for (const Value* op : i->operands()) {
      if (!divergent_.count(op) || seen.count(op)) continue;
      const auto* oi = cast<Instruction>(op);
      const int rank = isa<LoadInst>(oi) || isa<CallBase>(oi) || oi->isAtomic() ? 3
                       : !loopsOut_.count(oi->getParent())                      ? 2
                                                                                : 1;
      if (rank > best) {
        next = op;
        best = rank;
      }
    }
    if (!next) {
      if (loopsOut_.count(i->getParent()))
        return "a value of a loop items leave after different iterations" + at;
      return "a per-item value" + at;
    }
    v = next;
  }
  return "a per-item value";
}

std::string Uniformity::cause(const Instruction& barrier) const {
  const Instruction* t = branchOf_.lookup(barrier.getParent());
  if (!t) return "";
  std::string what = "an exception edge";
  if (const auto* br = dyn_cast<BranchInst>(t)) {
    if (br->isConditional()) what = origin(br->getCondition());
  } else if (const auto* sw = dyn_cast<SwitchInst>(t)) {
    what = origin(sw->getCondition());
  }
  return " (the branch" + where(t) + " depends on " + what + ")";
}

std::string markDivergence(Function& f, Runtime& rt, DebugLoc* at) {
  const std::vector<Instruction*> barriers = barriersOf(f, rt);
  Uniformity u(f, unifyItemPointer(f, rt), barriers);
  if (const Instruction* bad = u.divergentBarrier(barriers)) {
    if (at) *at = bad->getDebugLoc();
    return "barrier in divergent control flow" + where(bad) + u.cause(*bad);
  }
  for (Instruction& i : instructions(f))
    if (u.divergent(&i)) marks::setDivergent(i);
  return "";
}

}  // namespace vekpass
