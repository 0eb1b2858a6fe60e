// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block function's shape. Barriers cut the kernel into regions; the
// function runs one region for every item of the block (z, y, x loops,
// x fastest), then the next one:
//
//   entry:   work-item pointer, block size, scratch, block-wide loads
//   phase:   state = 0 (start), k (after barrier k)
//   z, y, x: item loops; tid stored into the work-item state (volatile:
//            code the pass did not see, exception reports and the fault
//            handler read it); switch (state) to the region's first block
//   region:  the kernel's own blocks; barrier k and every return lead to
//            region.end with the next state, which must be the same for
//            every item (else __vek_block_diverged)
//
// Values live across a barrier are kept per item in scratch (one array per
// value, indexed by the item, so item loops stay simple) or, when uniform,
// in one scalar; private variables of a kernel with barriers live per item
// in scratch too. threadIdx loads become the loop counters.
#include <functional>
#include <map>

#include "block_pass.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/Local.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr uint32_t kExit = 0xffffffffu;

// A by-value argument is one copy for the whole block; an item that writes
// it (or lets its address out) gets its own copy, as on fibers.
void copyWrittenByValueArguments(Function& f, const DebugLoc& line0) {
  const DataLayout& dl = f.getParent()->getDataLayout();
  BasicBlock& entry = f.getEntryBlock();
  for (Argument& a : f.args()) {
    if (!a.hasByValAttr() || onlyRead(&a)) continue;
    Type* t = a.getParamByValType();
    IRBuilder<> b(&entry, entry.getFirstInsertionPt());
    b.SetCurrentDebugLocation(line0);
    AllocaInst* copy = b.CreateAlloca(t, nullptr, a.getName() + ".item");
    const Align align = a.getParamAlign().valueOrOne();
    copy->setAlignment(std::max(align, dl.getPrefTypeAlign(t)));
    a.replaceAllUsesWith(copy);
    b.SetInsertPoint(copy->getNextNode());
    b.SetCurrentDebugLocation(line0);
    b.CreateMemCpy(copy, copy->getAlign(), &a, align, dl.getTypeAllocSize(t));
  }
}

void dropLifetimeAndDeclares(AllocaInst* a) {
  SmallVector<DbgVariableIntrinsic*, 2> dbg;
  findDbgUsers(dbg, a);
  for (DbgVariableIntrinsic* d : dbg) d->eraseFromParent();
  SmallVector<Instruction*, 4> dead;
  std::function<void(Value*)> walk = [&](Value* v) {
    for (User* u : v->users()) {
      if (auto* ii = dyn_cast<IntrinsicInst>(u)) {
        if (ii->isLifetimeStartOrEnd()) dead.push_back(ii);
      } else if (isa<BitCastInst>(u)) {
        walk(u);
      }
    }
  };
  walk(a);
  for (Instruction* i : dead) i->eraseFromParent();
}

// A pure, cheap expression of values every item has at hand anywhere (block
// constants, arguments, its own tid): recomputed where it is needed instead
// of being kept per item across a barrier.
bool rematerialisable(Value* v, const DenseSet<BasicBlock*>& body, unsigned& budget) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || !body.count(i->getParent())) return true;
  if (budget == 0) return false;
  --budget;
  if (!isa<BinaryOperator>(i) && !isa<CastInst>(i) && !isa<GetElementPtrInst>(i) && !isa<CmpInst>(i) &&
      !isa<SelectInst>(i) && !isa<UnaryOperator>(i))
    return false;
  if (i->mayHaveSideEffects() || i->mayReadFromMemory()) return false;
  for (Value* op : i->operands())
    if (!rematerialisable(op, body, budget)) return false;
  return true;
}

Value* rematerialise(Value* v, Instruction* before, const DenseSet<BasicBlock*>& body,
                     DenseMap<Value*, Value*>& made) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || !body.count(i->getParent())) return v;
  if (Value* done = made.lookup(i)) return done;
  Instruction* c = i->clone();
  for (unsigned k = 0; k < c->getNumOperands(); ++k)
    c->setOperand(k, rematerialise(c->getOperand(k), before, body, made));
  c->insertBefore(before);
  c->setDebugLoc(before->getDebugLoc());
  made[i] = c;
  return c;
}

}  // namespace

std::string buildItemLoops(Function& f, Value* wiIn, const Uniformity* u, Runtime& rt,
                           const std::vector<Instruction*>& barriers) {
  Module& m = *f.getParent();
  LLVMContext& c = f.getContext();
  const DataLayout& dl = m.getDataLayout();
  Type* i8 = Type::getInt8Ty(c);
  Type* i32 = Type::getInt32Ty(c);
  Type* i64 = Type::getInt64Ty(c);
  PointerType* i8p = Type::getInt8PtrTy(c);
  DebugLoc line0;
  if (DISubprogram* sp = f.getSubprogram()) line0 = DILocation::get(c, 0, 0, sp);
  IRBuilder<> b(c);
  auto at = [&](BasicBlock* bb, Instruction* before = nullptr) {
    if (before)
      b.SetInsertPoint(before);
    else
      b.SetInsertPoint(bb);
    b.SetCurrentDebugLocation(line0);
  };

  copyWrittenByValueArguments(f, line0);
  BasicBlock* origEntry = &f.getEntryBlock();
  std::vector<AllocaInst*> allocas;
  for (Instruction& i : *origEntry)
    if (auto* a = dyn_cast<AllocaInst>(&i)) allocas.push_back(a);
  const size_t cuts = barriers.size();

  // Cut at the barriers.
  std::vector<BasicBlock*> cutFrom, cont;
  for (Instruction* bar : barriers) {
    BasicBlock* bb = bar->getParent();
    BasicBlock* next = bb->splitBasicBlock(bar->getNextNode(), "vek.after.barrier");
    bar->eraseFromParent();
    cutFrom.push_back(bb);
    cont.push_back(next);
  }
  std::vector<BasicBlock*> body;
  for (BasicBlock& bb : f) body.push_back(&bb);
  std::vector<ReturnInst*> rets;
  for (BasicBlock* bb : body)
    if (auto* r = dyn_cast<ReturnInst>(bb->getTerminator())) rets.push_back(r);

  // Entry: the work-item pointer and the block's size.
  BasicBlock* entry = BasicBlock::Create(c, "vek.entry", &f, origEntry);
  at(entry);
  Value* wi;
  if (auto* call = dyn_cast_or_null<CallInst>(wiIn)) {
    call->moveBefore(*entry, entry->end());
    wi = call;
  } else {
    wi = b.CreateCall(rt.itemPointer(m), {}, "vek.wi");
  }
  Value* wi8 = b.CreatePointerCast(wi, i8p, "vek.wi8");
  std::map<std::pair<uint64_t, Type*>, Value*> fields;
  auto field = [&](uint64_t offset, Type* t) -> Value* {
    Value*& v = fields[{offset, t}];
    if (!v) {
      IRBuilder<> e(c);
      if (Instruction* t = entry->getTerminator())
        e.SetInsertPoint(t);
      else
        e.SetInsertPoint(entry);
      e.SetCurrentDebugLocation(line0);
      Value* p = e.CreatePointerCast(e.CreateConstInBoundsGEP1_64(i8, wi8, offset), t->getPointerTo());
      v = e.CreateAlignedLoad(t, p, Align(4), "vek.block.field");
    }
    return v;
  };
  Value* bdx = field(kBlockDimX, i32);
  Value* bdy = field(kBlockDimX + 4, i32);
  Value* bdz = field(kBlockDimX + 8, i32);
  Value* bdx64 = b.CreateZExt(bdx, i64);
  Value* bdy64 = b.CreateZExt(bdy, i64);
  Value* n = b.CreateMul(b.CreateMul(bdx64, bdy64), b.CreateZExt(bdz, i64), "vek.items");
  AllocaInst* expect = cuts ? b.CreateAlloca(i32, nullptr, "vek.next") : nullptr;

  BasicBlock* phase = cuts ? BasicBlock::Create(c, "vek.phase", &f, origEntry) : nullptr;
  BasicBlock* zHead = BasicBlock::Create(c, "vek.z", &f, origEntry);
  BasicBlock* yHead = BasicBlock::Create(c, "vek.y", &f, origEntry);
  BasicBlock* xHead = BasicBlock::Create(c, "vek.x", &f, origEntry);
  BasicBlock* regionEnd = cuts ? BasicBlock::Create(c, "vek.region.end", &f) : nullptr;
  BasicBlock* diverge = cuts ? BasicBlock::Create(c, "vek.diverged", &f) : nullptr;
  BasicBlock* xLatch = BasicBlock::Create(c, "vek.x.next", &f);
  BasicBlock* yLatch = BasicBlock::Create(c, "vek.y.next", &f);
  BasicBlock* zLatch = BasicBlock::Create(c, "vek.z.next", &f);
  BasicBlock* phaseNext = cuts ? BasicBlock::Create(c, "vek.phase.next", &f) : nullptr;
  BasicBlock* exit = BasicBlock::Create(c, "vek.exit", &f);
  BasicBlock* start = cuts ? phase : zHead;
  at(entry);
  b.CreateCondBr(b.CreateICmpEQ(n, ConstantInt::get(i64, 0)), exit, start);

  PHINode* state = nullptr;
  if (cuts) {
    at(phase);
    state = b.CreatePHI(i32, 2, "vek.state");
    state->addIncoming(ConstantInt::get(i32, 0), entry);
    b.CreateBr(zHead);
  }
  auto storeTid = [&](Value* v, uint64_t offset) {
    Value* p = b.CreatePointerCast(b.CreateConstInBoundsGEP1_64(i8, wi8, offset), i32->getPointerTo());
    b.CreateAlignedStore(v, p, Align(4), /*isVolatile=*/true);
  };
  at(zHead);
  PHINode* z = b.CreatePHI(i32, 2, "vek.tid.z");
  z->addIncoming(ConstantInt::get(i32, 0), cuts ? phase : entry);
  storeTid(z, 8);
  b.CreateBr(yHead);
  at(yHead);
  PHINode* y = b.CreatePHI(i32, 2, "vek.tid.y");
  y->addIncoming(ConstantInt::get(i32, 0), zHead);
  storeTid(y, 4);
  Value* row = b.CreateMul(b.CreateAdd(b.CreateMul(b.CreateZExt(z, i64), bdy64), b.CreateZExt(y, i64)), bdx64,
                           "vek.row", true, true);
  b.CreateBr(xHead);
  at(xHead);
  PHINode* x = b.CreatePHI(i32, 2, "vek.tid.x");
  x->addIncoming(ConstantInt::get(i32, 0), yHead);
  storeTid(x, 0);
  Value* item = b.CreateAdd(row, b.CreateZExt(x, i64), "vek.item", true, true);
  Instruction* dispatch;
  if (cuts) {
    SwitchInst* sw = b.CreateSwitch(state, origEntry, cuts);
    for (size_t k = 0; k < cuts; ++k) sw->addCase(ConstantInt::get(cast<IntegerType>(i32), k + 1), cont[k]);
    dispatch = sw;
  } else {
    dispatch = b.CreateBr(origEntry);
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
    BranchInst::Create(cuts ? regionEnd : xLatch, r)->setDebugLoc(r->getDebugLoc());
    if (next) next->addIncoming(ConstantInt::get(i32, kExit), r->getParent());
    r->eraseFromParent();
  }
  if (cuts) {
    at(regionEnd);
    Value* old = b.CreateLoad(i32, expect);
    Value* first = b.CreateSelect(b.CreateICmpEQ(item, ConstantInt::get(i64, 0)), next, old);
    b.CreateStore(next, expect);
    b.CreateCondBr(b.CreateICmpNE(next, first), diverge, xLatch);
    at(diverge);
    b.CreateCall(rt.diverged(m));
    b.CreateUnreachable();
  }
  at(xLatch);
  Value* x1 = b.CreateAdd(x, ConstantInt::get(i32, 1), "", true, true);
  b.CreateCondBr(b.CreateICmpULT(x1, bdx), xHead, yLatch);
  x->addIncoming(x1, xLatch);
  at(yLatch);
  Value* y1 = b.CreateAdd(y, ConstantInt::get(i32, 1), "", true, true);
  b.CreateCondBr(b.CreateICmpULT(y1, bdy), yHead, zLatch);
  y->addIncoming(y1, yLatch);
  at(zLatch);
  Value* z1 = b.CreateAdd(z, ConstantInt::get(i32, 1), "", true, true);
  b.CreateCondBr(b.CreateICmpULT(z1, bdz), zHead, cuts ? phaseNext : exit);
  z->addIncoming(z1, zLatch);
  if (cuts) {
    at(phaseNext);
    Value* st = b.CreateLoad(i32, expect, "vek.next.region");
    b.CreateCondBr(b.CreateICmpEQ(st, ConstantInt::get(i32, kExit)), exit, phase);
    state->addIncoming(st, phaseNext);
  }
  at(exit);
  b.CreateRetVoid();

  // threadIdx is the loop counters; the rest of the item state is the block's.
  for (BasicBlock* bb : body) {
    for (Instruction& i : make_early_inc_range(*bb)) {
      auto* load = dyn_cast<LoadInst>(&i);
      if (!load || load->isVolatile() || load->isAtomic()) continue;
      const int64_t offset = itemOffset(*load, wi, dl);
      if (offset < 0) continue;
      Value* v = nullptr;
      if (offset < static_cast<int64_t>(kTidEnd)) {
        if (load->getType() == i32 && offset % 4 == 0) v = offset == 0 ? x : offset == 4 ? y : z;
      } else if (offset + dl.getTypeStoreSize(load->getType()) <= kItemEnd) {
        v = field(offset, load->getType());
      }
      if (!v) continue;
      load->replaceAllUsesWith(v);
      load->eraseFromParent();
    }
  }

  // Private variables: shared by items run one after another when nothing
  // outlives a region, else one copy per item in scratch.
  uint64_t stride = 0;
  uint64_t maxAlign = 16;
  std::vector<uint64_t> allocaAt;
  if (!cuts) {
    Instruction* top = &*entry->begin();
    for (AllocaInst* a : allocas) a->moveBefore(top);
  } else {
    for (AllocaInst* a : allocas) {
      const uint64_t align = a->getAlign().value();
      stride = alignTo(stride, align);
      allocaAt.push_back(stride);
      stride += *a->getAllocationSizeInBits(dl) / 8;
      maxAlign = std::max(maxAlign, align);
    }
    if (!allocas.empty()) stride = alignTo(std::max<uint64_t>(stride, 1), maxAlign);
  }

  // Values that cross a barrier no longer dominate their uses. A uniform
  // one is a block-wide scalar: stores go to `cur`, reloads read `snap`, the
  // value `cur` had when the region began (items run a region one after
  // another, so a later item must not see what an earlier one stored in the
  // same region). That holds only when no item reloads the value after
  // storing it in the same region; such values are kept per item instead.
  struct Demoted {
    Instruction* def;
    bool scalar;
    std::vector<Use*> uses;
    bool remat = false;
    Value* cur = nullptr;
    Value* snap = nullptr;  // per item: the array in scratch
  };
  std::vector<Demoted> demoted;
  if (cuts) {
    for (AllocaInst* a : allocas) dropLifetimeAndDeclares(a);
    DominatorTree dt(f);
    DenseSet<BasicBlock*> inBody(body.begin(), body.end());
    for (BasicBlock* bb : body) {
      if (!dt.isReachableFromEntry(bb)) continue;
      for (Instruction& i : *bb) {
        if (isa<AllocaInst>(i)) continue;
        Demoted d{&i, !u->divergent(&i), {}};
        for (Use& use : i.uses()) {
          auto* user = cast<Instruction>(use.getUser());
          if (!dt.isReachableFromEntry(user->getParent())) continue;
          if (!dt.dominates(&i, use)) d.uses.push_back(&use);
        }
        if (d.uses.empty()) continue;
        if (d.scalar) {
          // Blocks an item may reach from the definition without a barrier.
          DenseSet<BasicBlock*> reach;
          SmallVector<BasicBlock*, 16> work(succ_begin(bb), succ_end(bb));
          while (!work.empty()) {
            BasicBlock* s = work.pop_back_val();
            if (!inBody.count(s) || !reach.insert(s).second) continue;
            for (BasicBlock* nb : successors(s)) work.push_back(nb);
          }
          for (Use* use : d.uses) {
            auto* user = cast<Instruction>(use->getUser());
            BasicBlock* loadAt = user->getParent();
            if (auto* phi = dyn_cast<PHINode>(user)) loadAt = phi->getIncomingBlock(*use);
            if (reach.count(loadAt)) d.scalar = false;
          }
        }
        unsigned budget = 12;
        if (!d.scalar && rematerialisable(&i, inBody, budget)) d.remat = true;
        demoted.push_back(std::move(d));
      }
    }
  }
  const DenseSet<BasicBlock*> bodySet(body.begin(), body.end());

  // Scratch: one array per per-item value, then the per-item variables.
  Value* allocBase = nullptr;
  {
    at(entry, entry->getTerminator());
    Value* offset = ConstantInt::get(i64, 0);
    std::vector<Value*> offsets(demoted.size(), nullptr);
    bool any = false;
    for (size_t j = 0; j < demoted.size(); ++j) {
      if (demoted[j].scalar || demoted[j].remat) continue;
      const uint64_t size = dl.getTypeAllocSize(demoted[j].def->getType());
      offsets[j] = offset;
      Value* bytes = b.CreateMul(n, ConstantInt::get(i64, size));
      bytes =
          b.CreateAnd(b.CreateAdd(bytes, ConstantInt::get(i64, 63)), ConstantInt::get(i64, ~uint64_t(63)));
      offset = b.CreateAdd(offset, bytes);
      any = true;
    }
    Value* allocOffset = offset;
    if (stride) {
      offset = b.CreateAdd(offset, b.CreateMul(n, ConstantInt::get(i64, stride)));
      any = true;
    }
    Value* scratch = any ? b.CreateCall(rt.scratch(m), {offset}, "vek.scratch") : nullptr;
    for (size_t j = 0; j < demoted.size(); ++j) {
      Demoted& d = demoted[j];
      Type* t = d.def->getType();
      if (d.remat) continue;
      if (d.scalar) {
        IRBuilder<> e(entry, entry->begin());
        e.SetCurrentDebugLocation(line0);
        d.cur = e.CreateAlloca(t, nullptr, d.def->getName() + ".block");
        d.snap = e.CreateAlloca(t, nullptr, d.def->getName() + ".region");
      } else {
        d.snap = b.CreatePointerCast(b.CreateInBoundsGEP(i8, scratch, offsets[j]), t->getPointerTo(),
                                     d.def->getName() + ".items");
      }
    }
    if (stride) allocBase = b.CreateInBoundsGEP(i8, scratch, allocOffset, "vek.private");
  }

  if (cuts && !allocas.empty()) {
    at(xHead, dispatch);
    Value* mine =
        b.CreateInBoundsGEP(i8, allocBase, b.CreateMul(item, ConstantInt::get(i64, stride)), "vek.mine");
    for (size_t j = 0; j < allocas.size(); ++j) {
      AllocaInst* a = allocas[j];
      Value* p = b.CreatePointerCast(b.CreateConstInBoundsGEP1_64(i8, mine, allocaAt[j]), a->getType(),
                                     a->getName() + ".item");
      a->replaceAllUsesWith(p);
      a->eraseFromParent();
    }
  }

  for (Demoted& d : demoted) {
    if (!d.remat) continue;
    for (Use* use : d.uses) {
      auto* user = cast<Instruction>(use->getUser());
      Instruction* before = user;
      if (auto* phi = dyn_cast<PHINode>(user)) before = phi->getIncomingBlock(*use)->getTerminator();
      DenseMap<Value*, Value*> made;
      use->set(rematerialise(d.def, before, bodySet, made));
    }
  }
  for (Demoted& d : demoted) {
    if (d.remat) continue;
    Type* t = d.def->getType();
    const Align align = dl.getABITypeAlign(t);
    if (d.scalar) {
      at(phase, phase->getTerminator());
      b.CreateAlignedStore(b.CreateAlignedLoad(t, d.cur, align), d.snap, align);
    }
    Instruction* after =
        isa<PHINode>(d.def) ? &*d.def->getParent()->getFirstInsertionPt() : d.def->getNextNode();
    IRBuilder<> sb(after);
    sb.SetCurrentDebugLocation(line0);
    sb.CreateAlignedStore(d.def, d.scalar ? d.cur : sb.CreateInBoundsGEP(t, d.snap, item), align);
    for (Use* use : d.uses) {
      auto* user = cast<Instruction>(use->getUser());
      Instruction* before = user;
      if (auto* phi = dyn_cast<PHINode>(user)) before = phi->getIncomingBlock(*use)->getTerminator();
      IRBuilder<> lb(before);
      lb.SetCurrentDebugLocation(line0);
      Value* slot = d.scalar ? d.snap : lb.CreateInBoundsGEP(t, d.snap, item);
      use->set(lb.CreateAlignedLoad(t, slot, align, d.def->getName() + ".reload"));
    }
  }

  // Debug values of a value that no longer dominates them describe nothing.
  if (cuts) {
    DominatorTree dt(f);
    for (BasicBlock& bb : f)
      for (Instruction& i : bb)
        if (auto* dv = dyn_cast<DbgValueInst>(&i))
          for (Value* v : dv->location_ops())
            if (auto* def = dyn_cast_or_null<Instruction>(v))
              if (!dt.dominates(def, dv)) {
                dv->setUndef();
                break;
              }
  }
  return "";
}

}  // namespace vekpass
