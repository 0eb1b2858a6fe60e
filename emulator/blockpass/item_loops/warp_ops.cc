// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Full-mask warp primitives split like barriers (warp_ops.h). The results
// follow exec/warp.cc's rules for the caller's lane, so that a block
// function computes what the fiber path does.
#include "item_loops/warp_ops.h"

#include "analyses/legality.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "reasons.h"
#include "vek/detail/abi.h"

using namespace llvm;

namespace vekpass {

namespace {

// The shuffle modes of vek/detail/warp.h; libvek's report takes the same
// numbers, then these two.
enum : int { kIndex = 0, kUp = 1, kDown = 2, kXor = 3, kBallotOp = 4, kSyncOp = 5 };

struct Call {
  CallInst* call;
  const Function* callee;
  int op;
};

// The warp call `i` is if this pass can split it, with the op libvek's
// report names it by.
bool splittable(Instruction& i, Call* out) {
  auto* call = dyn_cast<CallInst>(&i);
  const Function* callee = call ? dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts()) : nullptr;
  if (!callee) return false;
  const StringRef n = callee->getName();
  int op = -1;
  if (n == "__vek_warp_shuffle" && call->arg_size() == 5) {
    const auto* mode = dyn_cast<ConstantInt>(call->getArgOperand(2));
    const auto* width = dyn_cast<ConstantInt>(call->getArgOperand(4));
    if (!mode || !width || mode->getZExtValue() > kXor) return false;
    // Other widths are an error the fiber path reports.
    const int64_t w = width->getSExtValue();
    if (w < 1 || w > 32 || (w & (w - 1))) return false;
    op = static_cast<int>(mode->getZExtValue());
  } else if (n == "__vek_warp_ballot" && call->arg_size() == 2) {
    op = kBallotOp;
  } else if (n == "__vek_warp_sync" && call->arg_size() == 1) {
    op = kSyncOp;
  } else {
    return false;
  }
  const auto* mask = dyn_cast<ConstantInt>(call->getArgOperand(0));
  if (!mask || mask->getZExtValue() != 0xffffffffu) return false;
  *out = {call, callee, op};
  return true;
}

class Splitter {
 public:
  Splitter(Function& f, Runtime& rt)
      : f_(f),
        rt_(rt),
        m_(*f.getParent()),
        c_(f.getContext()),
        i32_(Type::getInt32Ty(c_)),
        i64_(Type::getInt64Ty(c_)) {}

  void split(const Call& w, std::vector<WarpSplit>* made) {
    CallInst* call = w.call;
    const DebugLoc at = call->getDebugLoc();
    if (made)
      made->push_back({at, "warp primitive (" + w.callee->getName().str() + ")" + whereCalled(*call)});
    IRBuilder<> b(call);
    b.SetCurrentDebugLocation(at);
    checkWholeWarps(b, w.op, call);
    b.SetInsertPoint(call);
    if (w.op == kSyncOp) {
      barrier(b, at);
      call->eraseFromParent();
      return;
    }
    Value* v = w.op == kBallotOp ? b.CreateZExt(b.CreateICmpNE(call->getArgOperand(1), b.getInt32(0)), i64_)
                                 : call->getArgOperand(1);
    b.CreateStore(v, slot(b, linear(b)));
    barrier(b, at);
    Value* lin = linear(b);
    Value* lane = b.CreateAnd(lin, 31, "vek.lane");
    Value* base = b.CreateSub(lin, lane, "vek.warp");
    Value* r;
    if (w.op == kBallotOp) {
      r = b.getInt32(0);
      for (unsigned l = 0; l < 32; ++l) {
        Value* set =
            b.CreateICmpNE(b.CreateLoad(i64_, slot(b, b.CreateAdd(base, b.getInt32(l)))), b.getInt64(0));
        r = b.CreateOr(r, b.CreateShl(b.CreateZExt(set, i32_), l));
      }
    } else {
      Value* src = source(b, w.op, lane, call->getArgOperand(3),
                          static_cast<uint32_t>(cast<ConstantInt>(call->getArgOperand(4))->getZExtValue()));
      r = b.CreateLoad(i64_, slot(b, b.CreateAdd(base, src)), "vek.shuffled");
    }
    if (r->getType() != call->getType()) r = b.CreateZExtOrTrunc(r, call->getType());
    barrier(b, at);
    call->replaceAllUsesWith(r);
    call->eraseFromParent();
  }

 private:
  // exec/warp.cc's shuffleSource, on the caller's lane: the source within
  // the lane's segment of `width`, or the lane itself when it falls outside.
  Value* source(IRBuilder<>& b, int mode, Value* lane, Value* operand, uint32_t width) {
    Value* segment = b.CreateAnd(lane, ~(width - 1));
    if (mode == kIndex) return b.CreateAdd(segment, b.CreateAnd(operand, width - 1));
    // The dialects' operands are unsigned; 64 bits keep lane + delta exact.
    Value* delta = b.CreateZExt(operand, i64_);
    Value* lane64 = b.CreateZExt(lane, i64_);
    Value* end = b.CreateZExt(b.CreateAdd(segment, b.getInt32(width)), i64_);
    Value* s;
    Value* outside;
    if (mode == kUp) {
      outside = b.CreateICmpUGT(delta, b.CreateZExt(b.CreateSub(lane, segment), i64_));
      s = b.CreateSub(lane64, delta);
    } else if (mode == kDown) {
      s = b.CreateAdd(lane64, delta);
      outside = b.CreateICmpUGE(s, end);
    } else {
      s = b.CreateZExt(b.CreateXor(lane, operand), i64_);
      outside = b.CreateICmpUGE(s, end);
    }
    return b.CreateSelect(outside, lane, b.CreateTrunc(s, i32_), "vek.source");
  }

  // A block with a partial last warp: the full mask names lanes it does not
  // have. libvek reports it for that warp's first item, as on fibers.
  void checkWholeWarps(IRBuilder<>& b, int op, CallInst* call) {
    Value* wi = item();
    Value* items = b.CreateMul(b.CreateMul(field(b, wi, abi::kBlockDim), field(b, wi, abi::kBlockDim + 4)),
                               field(b, wi, abi::kBlockDim + 8), "vek.items");
    Value* partial = b.CreateICmpNE(b.CreateAnd(items, 31), b.getInt32(0), "vek.partial");
    Instruction* then = SplitBlockAndInsertIfThen(partial, call, false);
    IRBuilder<> t(then);
    t.SetCurrentDebugLocation(call->getDebugLoc());
    FunctionCallee report = m_.getOrInsertFunction(
        "__vek_block_warp_partial", FunctionType::get(Type::getVoidTy(c_), {i32_, i32_}, false));
    t.CreateCall(report, {t.getInt32(op), call->getArgOperand(0)});
  }

  void barrier(IRBuilder<>& b, const DebugLoc& at) {
    if (!rt_.syncthreads) {
      FunctionCallee s =
          m_.getOrInsertFunction("__vek_syncthreads", FunctionType::get(Type::getVoidTy(c_), false));
      rt_.syncthreads = cast<Function>(s.getCallee());
      rt_.syncthreads->addFnAttr(Attribute::Convergent);
      rt_.syncthreads->addFnAttr(Attribute::NoUnwind);
    }
    CallInst* c = b.CreateCall(rt_.syncthreads);
    c->setDebugLoc(at);
  }

  Value* item() {
    if (!wi_) {
      IRBuilder<> e(&*f_.getEntryBlock().getFirstInsertionPt());
      e.SetCurrentDebugLocation(line0(f_));
      wi_ = e.CreateCall(rt_.itemPointer(m_), {}, "vek.wi");
    }
    return wi_;
  }

  Value* field(IRBuilder<>& b, Value* wi, uint64_t offset) {
    Value* p = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), wi, offset);
    return b.CreateLoad(i32_, b.CreatePointerCast(p, i32_->getPointerTo()));
  }

  // The item's linear index, x fastest, from threadIdx as the item loops
  // will have it.
  Value* linear(IRBuilder<>& b) {
    Value* wi = item();
    Value* x = field(b, wi, abi::kTidX);
    Value* y = field(b, wi, abi::kTidY);
    Value* z = field(b, wi, abi::kTidZ);
    Value* bx = field(b, wi, abi::kBlockDim);
    Value* by = field(b, wi, abi::kBlockDim + 4);
    return b.CreateAdd(x, b.CreateMul(bx, b.CreateAdd(y, b.CreateMul(by, z))), "vek.lin");
  }

  // The thread's warp slots: one 64-bit value per item of a block.
  Value* slot(IRBuilder<>& b, Value* index) {
    if (!slots_) {
      FunctionCallee get =
          m_.getOrInsertFunction("__vek_block_warp_slots", FunctionType::get(i64_->getPointerTo(), false));
      if (auto* fn = dyn_cast<Function>(get.getCallee())) {
        fn->setDoesNotAccessMemory();
        fn->setDoesNotThrow();
      }
      IRBuilder<> e(&*f_.getEntryBlock().getFirstInsertionPt());
      e.SetCurrentDebugLocation(line0(f_));
      slots_ = e.CreateCall(get, {}, "vek.warp.slots");
    }
    return b.CreateInBoundsGEP(i64_, slots_, b.CreateZExt(index, i64_));
  }

  Function& f_;
  Runtime& rt_;
  Module& m_;
  LLVMContext& c_;
  Type* i32_;
  Type* i64_;
  Value* wi_ = nullptr;
  Value* slots_ = nullptr;
};

}  // namespace

std::string splitWarpOps(Function& f, Runtime& rt, std::vector<WarpSplit>* made) {
  std::vector<Call> calls;
  for (Instruction& i : instructions(f)) {
    Call c;
    if (splittable(i, &c)) calls.push_back(c);
  }
  if (calls.empty()) return "";
  Splitter s(f, rt);
  for (const Call& c : calls) s.split(c, made);
  return "";
}

}  // namespace vekpass
