// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block function's shape. Barriers cut the kernel into regions; the
// function runs one region for every item of the block (z, y, x loops,
// x fastest), then the next one:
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

#include "block_pass.h"
#include "llvm/IR/IRBuilder.h"
#include "marks.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr uint32_t kExit = 0xffffffffu;

}  // namespace

std::string emitItemLoops(Function& f, Runtime& rt) {
  Module& m = *f.getParent();
  LLVMContext& c = f.getContext();
  const DataLayout& dl = m.getDataLayout();
  Type* i8 = Type::getInt8Ty(c);
  Type* i32 = Type::getInt32Ty(c);
  Type* i64 = Type::getInt64Ty(c);
  PointerType* i8p = Type::getInt8PtrTy(c);
  const DebugLoc at0 = line0(f);
  IRBuilder<> b(c);
  auto at = [&](BasicBlock* bb) {
    b.SetInsertPoint(bb);
    b.SetCurrentDebugLocation(at0);
  };
  // Every block made here ends in a marked terminator.
  auto end = [](Instruction* t, StringRef role = "skeleton") {
    marks::setRole(*t, role);
    return t;
  };

  const std::vector<Instruction*> barriers = barriersOf(f, rt);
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

  // Entry: the work-item pointer and the block's size.
  Value* wiIn = unifyItemPointer(f, rt);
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
      e.SetCurrentDebugLocation(at0);
      Value* p = e.CreatePointerCast(e.CreateConstInBoundsGEP1_64(i8, wi8, offset), t->getPointerTo());
      v = e.CreateAlignedLoad(t, p, Align(4), "vek.block.field");
    }
    return v;
  };
  Value* bdx = field(abi::kBlockDim, i32);
  Value* bdy = field(abi::kBlockDim + 4, i32);
  Value* bdz = field(abi::kBlockDim + 8, i32);
  Value* bdx64 = b.CreateZExt(bdx, i64);
  Value* bdy64 = b.CreateZExt(bdy, i64);
  Value* n = b.CreateMul(b.CreateMul(bdx64, bdy64), b.CreateZExt(bdz, i64), "vek.items");
  marks::setRole(*cast<Instruction>(n), "items");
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
  end(b.CreateCondBr(b.CreateICmpEQ(n, ConstantInt::get(i64, 0)), exit, start));

  PHINode* state = nullptr;
  if (cuts) {
    at(phase);
    state = b.CreatePHI(i32, 2, "vek.state");
    marks::setRole(*state, "state");
    state->addIncoming(ConstantInt::get(i32, 0), entry);
    end(b.CreateBr(zHead));
  }
  auto storeTid = [&](Value* v, uint64_t offset) {
    Value* p = b.CreatePointerCast(b.CreateConstInBoundsGEP1_64(i8, wi8, offset), i32->getPointerTo());
    b.CreateAlignedStore(v, p, Align(4), /*isVolatile=*/true);
  };
  at(zHead);
  PHINode* z = b.CreatePHI(i32, 2, "vek.tid.z");
  z->addIncoming(ConstantInt::get(i32, 0), cuts ? phase : entry);
  storeTid(z, abi::kTidZ);
  end(b.CreateBr(yHead));
  at(yHead);
  PHINode* y = b.CreatePHI(i32, 2, "vek.tid.y");
  y->addIncoming(ConstantInt::get(i32, 0), zHead);
  storeTid(y, abi::kTidY);
  Value* row = b.CreateMul(b.CreateAdd(b.CreateMul(b.CreateZExt(z, i64), bdy64), b.CreateZExt(y, i64)), bdx64,
                           "vek.row", true, true);
  end(b.CreateBr(xHead));
  at(xHead);
  PHINode* x = b.CreatePHI(i32, 2, "vek.tid.x");
  marks::setRole(*x, "tid.x");
  x->addIncoming(ConstantInt::get(i32, 0), yHead);
  storeTid(x, abi::kTidX);
  Value* item = b.CreateAdd(row, b.CreateZExt(x, i64), "vek.item", true, true);
  marks::setRole(*cast<Instruction>(item), "item");
  if (cuts) {
    SwitchInst* sw = b.CreateSwitch(state, origEntry, cuts);
    for (size_t k = 0; k < cuts; ++k) sw->addCase(ConstantInt::get(cast<IntegerType>(i32), k + 1), cont[k]);
    end(sw, "dispatch");
  } else {
    end(b.CreateBr(origEntry), "dispatch");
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
    end(b.CreateCondBr(b.CreateICmpNE(next, first), diverge, xLatch));
    at(diverge);
    b.CreateCall(rt.diverged(m));
    end(b.CreateUnreachable());
  }
  at(xLatch);
  Value* x1 = b.CreateAdd(x, ConstantInt::get(i32, 1), "", true, true);
  Value* xMore = b.CreateICmpULT(x1, bdx);
  marks::setRole(*cast<Instruction>(xMore), "x-bound");
  end(b.CreateCondBr(xMore, xHead, yLatch));
  x->addIncoming(x1, xLatch);
  at(yLatch);
  Value* y1 = b.CreateAdd(y, ConstantInt::get(i32, 1), "", true, true);
  end(b.CreateCondBr(b.CreateICmpULT(y1, bdy), yHead, zLatch));
  y->addIncoming(y1, yLatch);
  at(zLatch);
  Value* z1 = b.CreateAdd(z, ConstantInt::get(i32, 1), "", true, true);
  end(b.CreateCondBr(b.CreateICmpULT(z1, bdz), zHead, cuts ? phaseNext : exit));
  z->addIncoming(z1, zLatch);
  if (cuts) {
    at(phaseNext);
    Value* st = b.CreateLoad(i32, expect, "vek.next.region");
    end(b.CreateCondBr(b.CreateICmpEQ(st, ConstantInt::get(i32, kExit)), exit, phase));
    state->addIncoming(st, phaseNext);
  }
  at(exit);
  end(b.CreateRetVoid());

  // threadIdx is the loop counters; the rest of the item state is the block's.
  for (BasicBlock* bb : body) {
    for (Instruction& i : make_early_inc_range(*bb)) {
      auto* load = dyn_cast<LoadInst>(&i);
      if (!load || load->isVolatile() || load->isAtomic()) continue;
      const int64_t offset = itemOffset(*load, wi, dl);
      if (offset < 0) continue;
      Value* v = nullptr;
      if (offset < static_cast<int64_t>(abi::kTidEnd)) {
        if (load->getType() == i32 && offset % 4 == 0)
          v = offset == abi::kTidX ? x : offset == abi::kTidY ? y : z;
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

}  // namespace vekpass
