// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block function's shape. Barriers cut the kernel into regions; the
// function runs one region for every item of the block (z, y, x loops,
// x fastest), then the next one. Where the regions follow each other in
// program order (arrangeRegionLoops), each runs in an item loop nest of its
// own and the uniform code between them (barrier loops, branches around
// barriers) runs once per block:
//
//   entry:   work-item pointer, block size, block-wide loads
//   region:  once per nest; z, y, x: the items, tid stored into the state;
//            the region's blocks (values the region is entered with arrive
//            in a first block of the nest, per item); every way out leads to
//            the x loop's latch
//   between: the kernel's uniform blocks, as they were
//
// Else one item loop nest runs every region, as the arm of a switch:
//
//   entry:   work-item pointer, block size, block-wide loads
//   phase:   state = 0 (start), k (after barrier k)
//   z, y, x: item loops; tid stored into the work-item state (volatile:
//            code the pass did not see, exception reports and the fault
//            handler read it); switch (state) to the region's first block
//   region:  the kernel's own blocks; barrier k and every return lead to
//            region.end with the next state, which must be the same for
//            every item (else __vek_block_diverged)
//
// threadIdx loads become the loop counters and the block-wide part of the
// item state is loaded once at entry. Values that cross a barrier no longer
// dominate their uses afterwards; privatisation mends that.
#include <map>

#include "analyses/uniformity.h"
#include "canonicalise.h"
#include "item_loops/item_loop_stages.h"
#include "item_loops/regions.h"
#include "llvm/Analysis/InstructionSimplify.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "marks.h"
#include "options.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr uint32_t kExit = 0xffffffffu;

}  // namespace

namespace {

struct Emitter {
  Function& f;
  Runtime& rt;
  Module& m;
  LLVMContext& c;
  Type* i8;
  Type* i32;
  Type* i64;
  DebugLoc at0;
  IRBuilder<> b;
  BasicBlock* entry = nullptr;
  Value* wi = nullptr;
  Value* wi8 = nullptr;
  Value* bdx = nullptr;
  Value* bdx64 = nullptr;
  Value* bdy = nullptr;
  Value* bdy64 = nullptr;
  Value* bdz = nullptr;
  std::map<std::pair<uint64_t, Type*>, Value*> fields;

  Emitter(Function& fn, Runtime& r)
      : f(fn),
        rt(r),
        m(*fn.getParent()),
        c(fn.getContext()),
        i8(Type::getInt8Ty(c)),
        i32(Type::getInt32Ty(c)),
        i64(Type::getInt64Ty(c)),
        at0(line0(fn)),
        b(c) {}

  void at(BasicBlock* bb) {
    b.SetInsertPoint(bb);
    b.SetCurrentDebugLocation(at0);
  }
  // Every block made here ends in a marked terminator.
  static Instruction* end(Instruction* t, StringRef role = marks::kRoleSkeleton) {
    marks::setRole(*t, role);
    return t;
  }
  Value* field(uint64_t offset, Type* t) {
    Value*& v = fields[{offset, t}];
    if (!v) {
      IRBuilder<> e(c);
      if (Instruction* term = entry->getTerminator())
        e.SetInsertPoint(term);
      else
        e.SetInsertPoint(entry);
      e.SetCurrentDebugLocation(at0);
      Value* p = e.CreatePointerCast(e.CreateConstInBoundsGEP1_64(i8, wi8, offset), t->getPointerTo());
      v = e.CreateAlignedLoad(t, p, Align(4), "vek.block.field");
    }
    return v;
  }
  void storeTid(Value* v, uint64_t offset) {
    Value* p = b.CreatePointerCast(b.CreateConstInBoundsGEP1_64(i8, wi8, offset), i32->getPointerTo());
    b.CreateAlignedStore(v, p, Align(4), /*isVolatile=*/true);
  }
  // One coordinate of a nest, from 0 on entry from `from`, stored in the
  // item's state each round.
  PHINode* counter(const char* role, BasicBlock* from, uint64_t offset) {
    PHINode* v = b.CreatePHI(i32, 2, std::string("vek.") + role);
    marks::setRole(*v, role);
    v->addIncoming(ConstantInt::get(i32, 0), from);
    storeTid(v, offset);
    return v;
  }

  // Entry: the work-item pointer and the block's size.
  Value* makeEntry(BasicBlock* before) {
    Value* wiIn = unifyItemPointer(f, rt);
    entry = BasicBlock::Create(c, "vek.entry", &f, before);
    at(entry);
    if (auto* call = dyn_cast_or_null<CallInst>(wiIn)) {
      call->moveBefore(*entry, entry->end());
      wi = call;
    } else {
      wi = b.CreateCall(rt.itemPointer(m), {}, "vek.wi");
    }
    wi8 = b.CreatePointerCast(wi, Type::getInt8PtrTy(c), "vek.wi8");
    bdx = field(abi::kBlockDim, i32);
    bdy = field(abi::kBlockDim + 4, i32);
    bdz = field(abi::kBlockDim + 8, i32);
    bdx64 = b.CreateZExt(bdx, i64);
    bdy64 = b.CreateZExt(bdy, i64);
    Value* n = b.CreateMul(b.CreateMul(bdx64, bdy64), b.CreateZExt(bdz, i64), "vek.items");
    marks::setRole(*cast<Instruction>(n), marks::kRoleItems);
    return n;
  }

  struct Nest {
    BasicBlock *zHead, *yHead, *xHead, *xLatch, *yLatch, *zLatch;
    PHINode *x, *y, *z;
    Value* item;
    Value* zMore;  // z + 1 < blockDim.z, for the caller's branch out of zLatch
  };
  // The heads and latches of one nest: heads before `body`, latches before
  // `tail`; `from` enters zHead, zLatch's way out is left to the caller.
  Nest makeNest(BasicBlock* from, BasicBlock* body, BasicBlock* tail) {
    Nest n;
    n.zHead = BasicBlock::Create(c, "vek.z", &f, body);
    n.yHead = BasicBlock::Create(c, "vek.y", &f, body);
    n.xHead = BasicBlock::Create(c, "vek.x", &f, body);
    n.xLatch = BasicBlock::Create(c, "vek.x.next", &f, tail);
    n.yLatch = BasicBlock::Create(c, "vek.y.next", &f, tail);
    n.zLatch = BasicBlock::Create(c, "vek.z.next", &f, tail);
    at(n.zHead);
    n.z = counter(marks::kRoleTidZ, from, abi::kTidZ);
    end(b.CreateBr(n.yHead));
    at(n.yHead);
    n.y = counter(marks::kRoleTidY, n.zHead, abi::kTidY);
    Value* row = b.CreateMul(b.CreateAdd(b.CreateMul(b.CreateZExt(n.z, i64), bdy64), b.CreateZExt(n.y, i64)),
                             bdx64, "vek.row", true, true);
    end(b.CreateBr(n.xHead));
    at(n.xHead);
    n.x = counter(marks::kRoleTidX, n.yHead, abi::kTidX);
    n.item = b.CreateAdd(row, b.CreateZExt(n.x, i64), "vek.item", true, true);
    marks::setRole(*cast<Instruction>(n.item), marks::kRoleItem);
    at(n.xLatch);
    Value* x1 = b.CreateAdd(n.x, ConstantInt::get(i32, 1), "", true, true);
    Value* xMore = b.CreateICmpULT(x1, bdx);
    marks::setRole(*cast<Instruction>(xMore), marks::kRoleXBound);
    end(b.CreateCondBr(xMore, n.xHead, n.yLatch));
    n.x->addIncoming(x1, n.xLatch);
    at(n.yLatch);
    Value* y1 = b.CreateAdd(n.y, ConstantInt::get(i32, 1), "", true, true);
    end(b.CreateCondBr(b.CreateICmpULT(y1, bdy), n.yHead, n.zLatch));
    n.y->addIncoming(y1, n.yLatch);
    at(n.zLatch);
    Value* z1 = b.CreateAdd(n.z, ConstantInt::get(i32, 1), "", true, true);
    n.z->addIncoming(z1, n.zLatch);
    n.zMore = b.CreateICmpULT(z1, bdz);
    return n;
  }

  // The bytes of threadIdx at [offset, offset + size of t) as a t, from
  // the counters of nest `in`, computed before `before` (a copy of the whole
  // index loads x and y at once). vek-loops refuses other reads of it.
  Value* tidBytes(const Nest* in, uint64_t offset, Type* t, Instruction* before) {
    if (t == i32 && offset % 4 == 0)
      return offset == abi::kTidX ? in->x : offset == abi::kTidY ? in->y : in->z;
    IRBuilder<ConstantFolder, IRBuilderCallbackInserter> e(
        c, ConstantFolder(), IRBuilderCallbackInserter([](Instruction* i) { marks::setDivergent(*i); }));
    e.SetInsertPoint(before);
    e.SetCurrentDebugLocation(before->getDebugLoc());
    Type* i128 = Type::getInt128Ty(c);
    Value* all = e.CreateZExt(in->x, i128);
    all = e.CreateOr(all, e.CreateShl(e.CreateZExt(in->y, i128), 32));
    all = e.CreateOr(all, e.CreateShl(e.CreateZExt(in->z, i128), 64));
    const uint64_t bits = m.getDataLayout().getTypeStoreSizeInBits(t);
    Value* v = e.CreateTrunc(e.CreateLShr(all, offset * 8), e.getIntNTy(bits));
    if (t->isIntegerTy()) return e.CreateTrunc(v, t);
    return e.CreateBitCast(v, t);
  }

  // threadIdx is the counters of the nest the load is in; the rest of the
  // item state is the block's.
  // Returns why not when threadIdx is read outside every nest.
  std::string replaceStateLoads(const std::vector<BasicBlock*>& body,
                                const DenseMap<BasicBlock*, const Nest*>& nestOf) {
    const DataLayout& dl = m.getDataLayout();
    for (BasicBlock* bb : body) {
      const Nest* n = nestOf.lookup(bb);
      for (Instruction& i : make_early_inc_range(*bb)) {
        auto* load = dyn_cast<LoadInst>(&i);
        if (!load || load->isVolatile() || load->isAtomic()) continue;
        const int64_t offset = itemOffset(*load, wi, dl);
        if (offset < 0) continue;
        Value* v = nullptr;
        if (offset < static_cast<int64_t>(abi::kTidEnd)) {
          if (!n) return "internal: threadIdx read between item loops" + where(load);
          // A use in another region reads that region's own counters.
          for (Use& use : make_early_inc_range(load->uses())) {
            auto* user = cast<Instruction>(use.getUser());
            auto* phi = dyn_cast<PHINode>(user);
            BasicBlock* from = phi ? phi->getIncomingBlock(use) : user->getParent();
            const Nest* in = nestOf.lookup(from);
            use.set(tidBytes(in ? in : n, offset, load->getType(), phi ? from->getTerminator() : user));
          }
          load->eraseFromParent();
          continue;
        } else if (offset + dl.getTypeStoreSize(load->getType()) <= abi::kBlockWideEnd) {
          v = field(offset, load->getType());
        }
        if (!v) continue;
        load->replaceAllUsesWith(v);
        load->eraseFromParent();
      }
    }
    return "";
  }

  std::string oneLoop(const std::vector<Instruction*>& barriers);
  std::string loopPerRegion(const std::vector<Instruction*>& barriers,
                            const std::vector<std::vector<BasicBlock*>>& loops);
};

std::string Emitter::oneLoop(const std::vector<Instruction*>& barriers) {
  std::vector<BasicBlock*> cutFrom, cont;
  for (Instruction* bar : barriers) {
    BasicBlock* next = regionAfter(*bar);
    if (!next) return "internal: a barrier does not end its region (vek-regions has not run)" + where(bar);
    cutFrom.push_back(bar->getParent());
    cont.push_back(next);
  }
  for (Instruction* bar : barriers) bar->eraseFromParent();
  const size_t cuts = barriers.size();
  BasicBlock* origEntry = &f.getEntryBlock();
  std::vector<BasicBlock*> body;
  for (BasicBlock& bb : f) body.push_back(&bb);
  std::vector<ReturnInst*> rets;
  for (BasicBlock* bb : body)
    if (auto* r = dyn_cast<ReturnInst>(bb->getTerminator())) rets.push_back(r);

  Value* n = makeEntry(origEntry);
  AllocaInst* expect = cuts ? b.CreateAlloca(i32, nullptr, "vek.next") : nullptr;

  BasicBlock* phase = cuts ? BasicBlock::Create(c, "vek.phase", &f, origEntry) : nullptr;
  BasicBlock* regionEnd = cuts ? BasicBlock::Create(c, "vek.region.end", &f) : nullptr;
  BasicBlock* diverge = cuts ? BasicBlock::Create(c, "vek.diverged", &f) : nullptr;
  Nest nest = makeNest(cuts ? phase : entry, origEntry, nullptr);
  BasicBlock* phaseNext = cuts ? BasicBlock::Create(c, "vek.phase.next", &f) : nullptr;
  BasicBlock* exit = BasicBlock::Create(c, "vek.exit", &f);
  BasicBlock* start = cuts ? phase : nest.zHead;
  at(entry);
  end(b.CreateCondBr(b.CreateICmpEQ(n, ConstantInt::get(i64, 0)), exit, start));

  PHINode* state = nullptr;
  if (cuts) {
    at(phase);
    state = b.CreatePHI(i32, 2, "vek.state");
    marks::setRole(*state, marks::kRoleState);
    state->addIncoming(ConstantInt::get(i32, 0), entry);
    end(b.CreateBr(nest.zHead));
  }
  at(nest.xHead);
  if (cuts) {
    SwitchInst* sw = b.CreateSwitch(state, origEntry, cuts);
    for (size_t k = 0; k < cuts; ++k) sw->addCase(ConstantInt::get(cast<IntegerType>(i32), k + 1), cont[k]);
    end(sw, marks::kRoleDispatch);
  } else {
    end(b.CreateBr(origEntry), marks::kRoleDispatch);
  }

  // Region ends: barriers and returns.
  PHINode* next = nullptr;
  if (cuts) {
    at(regionEnd);
    next = b.CreatePHI(i32, cuts + rets.size(), "vek.next.state");
    for (size_t k = 0; k < cuts; ++k) {
      Instruction* t = cutFrom[k]->getTerminator();
      BranchInst::Create(regionEnd, t)->setDebugLoc(t->getDebugLoc());
      t->eraseFromParent();
      next->addIncoming(ConstantInt::get(i32, k + 1), cutFrom[k]);
    }
  }
  for (ReturnInst* r : rets) {
    BranchInst::Create(cuts ? regionEnd : nest.xLatch, r)->setDebugLoc(r->getDebugLoc());
    if (next) next->addIncoming(ConstantInt::get(i32, kExit), r->getParent());
    r->eraseFromParent();
  }
  if (cuts) {
    at(regionEnd);
    Value* old = b.CreateLoad(i32, expect);
    Value* first = b.CreateSelect(b.CreateICmpEQ(nest.item, ConstantInt::get(i64, 0)), next, old);
    b.CreateStore(next, expect);
    end(b.CreateCondBr(b.CreateICmpNE(next, first), diverge, nest.xLatch));
    at(diverge);
    b.CreateCall(rt.diverged(m));
    end(b.CreateUnreachable());
  }
  at(nest.zLatch);
  end(b.CreateCondBr(nest.zMore, nest.zHead, cuts ? phaseNext : exit));
  if (cuts) {
    at(phaseNext);
    Value* st = b.CreateLoad(i32, expect, "vek.next.region");
    end(b.CreateCondBr(b.CreateICmpEQ(st, ConstantInt::get(i32, kExit)), exit, phase));
    state->addIncoming(st, phaseNext);
  }
  at(exit);
  end(b.CreateRetVoid());

  DenseMap<BasicBlock*, const Nest*> nestOf;
  for (BasicBlock* bb : body) nestOf[bb] = &nest;
  return replaceStateLoads(body, nestOf);
}

std::string Emitter::loopPerRegion(const std::vector<Instruction*>& barriers,
                                   const std::vector<std::vector<BasicBlock*>>& loops) {
  DenseSet<BasicBlock*> cutAfter;
  for (Instruction* bar : barriers) cutAfter.insert(bar->getParent());
  for (Instruction* bar : barriers) bar->eraseFromParent();
  BasicBlock* origEntry = &f.getEntryBlock();
  std::vector<BasicBlock*> body;
  for (BasicBlock& bb : f) body.push_back(&bb);

  Value* n = makeEntry(origEntry);
  BasicBlock* exit = BasicBlock::Create(c, "vek.exit", &f);
  at(entry);
  end(b.CreateCondBr(b.CreateICmpEQ(n, ConstantInt::get(i64, 0)), exit, origEntry));

  std::vector<Nest> nests;
  nests.reserve(loops.size());
  std::vector<BasicBlock*> pres, lands;
  DenseMap<BasicBlock*, const Nest*> nestOf;
  // The nests, and every way out of a region to its x latch.
  for (const std::vector<BasicBlock*>& blocks : loops) {
    const DenseSet<BasicBlock*> in(blocks.begin(), blocks.end());
    BasicBlock* e = blocks.front();
    BasicBlock* last = blocks.front();
    for (BasicBlock& bb : f)
      if (in.count(&bb)) last = &bb;
    BasicBlock* pre = BasicBlock::Create(c, "vek.region", &f, e);
    nests.push_back(makeNest(pre, e, last->getNextNode()));
    Nest& nest = nests.back();
    pres.push_back(pre);
    at(pre);
    end(b.CreateBr(nest.zHead), marks::kRoleRegion);
    // Values that enter the region along its way in arrive in a block of
    // the nest, so an item's value is read where that item runs.
    BasicBlock* land = e;
    if (isa<PHINode>(e->front())) {
      land = BasicBlock::Create(c, e->getName() + ".vek.in", &f, e);
      BranchInst::Create(e, land)->setDebugLoc(at0);
      nestOf[land] = &nest;
      body.push_back(land);
    }
    lands.push_back(land);
    at(nest.xHead);
    end(b.CreateBr(land), marks::kRoleDispatch);
    BasicBlock* to = exit;
    // Phis the region feeds take the value the last item leaves (they are
    // uniform: every item's), collected at the x latch.
    DenseMap<PHINode*, PHINode*> outOf;
    for (BasicBlock* bb : blocks) {
      nestOf[bb] = &nest;
      Instruction* t = bb->getTerminator();
      if (isa<ReturnInst>(t)) {
        BranchInst::Create(nest.xLatch, t)->setDebugLoc(t->getDebugLoc());
        t->eraseFromParent();
        continue;
      }
      std::vector<BasicBlock*> outs;
      for (BasicBlock* s : successors(bb))
        if ((cutAfter.count(bb) || !in.count(s)) && std::find(outs.begin(), outs.end(), s) == outs.end())
          outs.push_back(s);
      for (BasicBlock* s : outs) {
        to = s;
        for (PHINode& phi : s->phis()) {
          for (int k = static_cast<int>(phi.getNumIncomingValues()) - 1; k >= 0; --k) {
            if (phi.getIncomingBlock(k) != bb) continue;
            PHINode*& v = outOf[&phi];
            if (!v) {
              v = PHINode::Create(phi.getType(), 2, phi.getName() + ".out", &nest.xLatch->front());
              v->setDebugLoc(at0);
            }
            v->addIncoming(phi.getIncomingValue(k), bb);
            phi.removeIncomingValue(k, false);
          }
        }
        t->replaceSuccessorWith(s, nest.xLatch);
      }
    }
    for (auto& [phi, v] : outOf) phi->addIncoming(v, nest.zLatch);
    at(nest.zLatch);
    end(b.CreateCondBr(nest.zMore, nest.zHead, to));
  }
  // Ways into a region (the entry, uniform code, another nest) enter its nest.
  for (size_t k = 0; k < loops.size(); ++k) {
    BasicBlock* e = loops[k].front();
    const DenseSet<BasicBlock*> in(loops[k].begin(), loops[k].end());
    std::vector<BasicBlock*> from;
    for (BasicBlock* p : predecessors(e))
      if (!in.count(p) && p != nests[k].xHead && p != lands[k] &&
          std::find(from.begin(), from.end(), p) == from.end())
        from.push_back(p);
    for (BasicBlock* p : from) {
      for (PHINode& phi : e->phis()) {
        const int at = phi.getBasicBlockIndex(p);
        if (at >= 0) phi.setIncomingBlock(at, lands[k]);
      }
      p->getTerminator()->replaceSuccessorWith(e, pres[k]);
    }
  }
  at(exit);
  end(b.CreateRetVoid());
  return replaceStateLoads(body, nestOf);
}

}  // namespace

namespace {

bool isSanitizerHandler(const CallBase& call) {
  const Function* callee = call.getCalledFunction();
  return callee && callee->getName().startswith("__ubsan_handle_");
}

// UBSan's null, alignment and object-size checks on the item state's own
// address. The state is one WorkItem of the runtime's, never null and
// kWorkItemAlign-aligned, so each check folds to the value it has on every
// item; its handler keeps the address, which it only prints.
void foldStateChecks(Value* wi) {
  const DataLayout& dl = cast<Instruction>(wi)->getModule()->getDataLayout();
  SmallVector<std::pair<Instruction*, Constant*>, 8> folds;
  SmallVector<Value*, 8> work{wi};
  DenseSet<Value*> seen;
  while (!work.empty()) {
    Value* p = work.pop_back_val();
    if (!seen.insert(p).second) continue;
    APInt offset(dl.getIndexTypeSizeInBits(p->getType()), 0);
    p->stripAndAccumulateConstantOffsets(dl, offset, true);
    // Past the state a check might fail, and is left to refuse.
    if (offset.isNegative() || offset.getZExtValue() > abi::kWorkItemSize) continue;
    const uint64_t at = offset.getZExtValue();
    for (User* u : p->users()) {
      auto* i = dyn_cast<Instruction>(u);
      if (!i) continue;
      if (isa<BitCastInst>(i) || isa<AddrSpaceCastInst>(i) ||
          (isa<GetElementPtrInst>(i) && cast<GetElementPtrInst>(i)->hasAllConstantIndices())) {
        work.push_back(i);
        continue;
      }
      if (auto* cmp = dyn_cast<ICmpInst>(i)) {
        if (cmp->isEquality() && isa<ConstantPointerNull>(cmp->getOperand(cmp->getOperand(0) == p ? 1 : 0)))
          folds.push_back(
              {cmp, ConstantInt::getBool(cmp->getType(), cmp->getPredicate() == ICmpInst::ICMP_NE)});
        continue;
      }
      if (auto* os = dyn_cast<IntrinsicInst>(i)) {
        if (os->getIntrinsicID() == Intrinsic::objectsize && os->getArgOperand(0) == p)
          folds.push_back({os, ConstantInt::get(os->getType(), abi::kWorkItemSize - at)});
        continue;
      }
      if (!isa<PtrToIntInst>(i)) continue;
      for (User* v : i->users()) {
        auto* low = dyn_cast<BinaryOperator>(v);
        const ConstantInt* mask = low ? dyn_cast<ConstantInt>(low->getOperand(1)) : nullptr;
        if (!mask || low->getOpcode() != Instruction::And || low->getOperand(0) != i) continue;
        if (mask->getValue().ugt(abi::kWorkItemAlign - 1)) continue;
        folds.push_back({low, ConstantInt::get(low->getType(), at & mask->getZExtValue())});
      }
    }
  }
  for (auto& [i, c] : folds) replaceAndRecursivelySimplify(i, c);
}

// A read of the item state that vek-loops cannot rewrite, else null: after
// it threadIdx is read from the counters alone, and the state holds only a
// row marker or a row's first item where a nest runs its row together. It
// follows loads of any part of threadIdx (integers, floating point values
// and vectors of them), loads and copies of the block-wide rest, and calls.
const Instruction* unfollowedStateRead(Value* wi, std::string& what) {
  const DataLayout& dl = cast<Instruction>(wi)->getModule()->getDataLayout();
  SmallVector<Value*, 8> work{wi};
  DenseSet<Value*> seen;
  while (!work.empty()) {
    Value* p = work.pop_back_val();
    if (!seen.insert(p).second) continue;
    APInt offset(dl.getIndexTypeSizeInBits(p->getType()), 0);
    p->stripAndAccumulateConstantOffsets(dl, offset, true);
    const bool afterTid = !offset.isNegative() && offset.getZExtValue() >= abi::kTidEnd;
    const uint64_t at = offset.isNegative() ? 0 : offset.getZExtValue();
    for (User* u : p->users()) {
      auto* i = cast<Instruction>(u);
      if (isa<BitCastInst>(i) || isa<AddrSpaceCastInst>(i)) {
        work.push_back(i);
        continue;
      }
      if (auto* gep = dyn_cast<GetElementPtrInst>(i)) {
        what = "threadIdx read at a variable offset";
        if (!gep->hasAllConstantIndices()) return i;
        work.push_back(i);
        continue;
      }
      if (isa<DbgInfoIntrinsic>(i)) continue;
      if (auto* load = dyn_cast<LoadInst>(i)) {
        if (afterTid) continue;
        Type* t = load->getType();
        what = "volatile or atomic read of threadIdx";
        if (!load->isSimple()) return i;
        what = "threadIdx read together with what follows it";
        if (offset.isNegative() || at + dl.getTypeStoreSize(t) > abi::kTidEnd) return i;
        what = "threadIdx read as a pointer or an aggregate";
        Type* scalar = t->getScalarType();
        if (!scalar->isIntegerTy() && !scalar->isFloatingPointTy()) return i;
        if (!t->isIntegerTy() && t->getPrimitiveSizeInBits() != dl.getTypeStoreSizeInBits(t)) return i;
        continue;
      }
      if (auto* mt = dyn_cast<MemTransferInst>(i)) {
        what = mt->getRawDest() == p ? "a store into the item state" : "threadIdx copied as memory";
        if (afterTid && mt->getRawSource() == p && mt->getRawDest() != p) continue;
        return i;
      }
      // A function called with it reads the state, which nests with calls
      // keep exact.
      if (auto* call = dyn_cast<CallBase>(i))
        if (!isa<IntrinsicInst>(call) && call->getCalledOperand() != p) continue;
      // What is left of a sanitizer check: the address for its report.
      if (isa<PtrToIntInst>(i) && all_of(i->users(), [](const User* v) {
            const auto* call = dyn_cast<CallBase>(v);
            return call && isSanitizerHandler(*call);
          }))
        continue;
      what = "the address of threadIdx taken";
      if (auto* store = dyn_cast<StoreInst>(i)) {
        if (store->getValueOperand() == p) return i;
        what = "a store into the item state";
      }
      return i;
    }
  }
  return nullptr;
}

}  // namespace

std::string emitItemLoops(Function& f, Runtime& rt) {
  if (Value* wi = unifyItemPointer(f, rt)) {
    foldStateChecks(wi);
    std::string what;
    if (const Instruction* i = unfollowedStateRead(wi, what)) return what + where(i);
  }
  const std::vector<Instruction*> barriers = barriersOf(f, rt);
  for (Instruction* bar : barriers)
    if (!regionAfter(*bar))
      return "internal: a barrier does not end its region (vek-regions has not run)" + where(bar);
  std::vector<std::vector<BasicBlock*>> loops;
  Emitter e(f, rt);
  if (!barriers.empty() && !optSwitchRegions && arrangeRegionLoops(f, rt, barriers, loops).empty())
    return e.loopPerRegion(barriers, loops);
  return e.oneLoop(barriers);
}

}  // namespace vekpass
