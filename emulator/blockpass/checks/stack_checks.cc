// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Stack checks: on entry, device code compares its stack pointer, once its
// frame is made, with the running work-item's stack limit
// (__vek_stack_limit, initial-exec thread-local in libvek: a load of its
// offset from the GOT, one compare with the thread-pointer-relative slot,
// one branch never taken) and calls __vek_stack_overflow with its own name
// when it is below, so an overflow ends the launch without a fault.
//
// The frame made by the prologue is small: every array of the entry block
// beyond a budget is allocated after the check, which counts its bytes, so
// no frame reaches past the limit's margin before it is checked and the
// report has room to run. Allocations of a size known only when running
// (alloca(), variable-length arrays) are checked where they happen.
// Functions with no local variable and no call are left alone: their
// frames are spilled registers, which the margin covers.
#include <algorithm>

#include "checks/device_checks.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/Support/MathExtras.h"
#include "reasons.h"
#include "runtime_calls.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kLimit = "__vek_stack_limit";
constexpr const char* kOverflow = "__vek_stack_overflow";

// What the function is called in reports; a block function by its kernel.
std::string reportName(const Function& f) {
  StringRef name = f.getName();
  if (name.consume_back(".vek.block")) return demangled(name) + " (its block function)";
  return demangled(name);
}

bool needsCheck(Function& f) {
  if (f.isDeclaration() || f.hasFnAttribute(Attribute::Naked)) return false;
  for (Instruction& i : instructions(f)) {
    if (isa<AllocaInst>(i)) return true;
    auto* call = dyn_cast<CallBase>(&i);
    if (!call || isa<DbgInfoIntrinsic>(call)) continue;
    // Intrinsics that are no calls once compiled make no frame.
    const Function* callee = call->getCalledFunction();
    if (callee && callee->isIntrinsic() && !isa<MemIntrinsic>(call)) continue;
    return true;
  }
  return false;
}

// Bytes a static alloca takes in the frame, with its alignment.
uint64_t frameBytes(const AllocaInst& a, const DataLayout& dl) {
  const uint64_t size = a.getAllocationSizeInBits(dl).getValueOr(TypeSize::Fixed(0)).getFixedSize() / 8;
  const uint64_t align = std::max<uint64_t>(a.getAlign().value(), 16);
  return alignTo(size, 16) + (align > 16 ? align : 0);
}

class StackCheck {
 public:
  explicit StackCheck(Function& f) : f_(f), m_(*f.getParent()), i64_(Type::getInt64Ty(f.getContext())) {
    LLVMContext& c = f.getContext();
    auto* limit = dyn_cast<GlobalVariable>(m_.getOrInsertGlobal(kLimit, i64_));
    if (limit && limit->isDeclaration()) {
      // libvek is loaded with the program: its thread-local storage is
      // reached at a fixed offset from the thread pointer, without a call.
      limit->setThreadLocalMode(GlobalValue::InitialExecTLSModel);
      limit->setExternallyInitialized(true);
    }
    limit_ = limit;
    overflow_ = m_.getOrInsertFunction(kOverflow,
                                       FunctionType::get(Type::getVoidTy(c), {Type::getInt8PtrTy(c)}, false));
    if (auto* fn = dyn_cast<Function>(overflow_.getCallee())) {
      fn->setDoesNotReturn();
      fn->setDoesNotThrow();
      fn->addFnAttr(Attribute::Cold);
    }
  }

  std::string run() {
    if (!limit_) return std::string("the module defines ") + kLimit + " as something else";
    const DataLayout& dl = m_.getDataLayout();
    BasicBlock* body = &f_.getEntryBlock();
    std::vector<AllocaInst*> fixed, dynamic, pinned;
    bool mustTail = false;
    for (Instruction& i : instructions(f_)) {
      if (auto* call = dyn_cast<CallInst>(&i)) mustTail |= call->isMustTailCall();
      auto* a = dyn_cast<AllocaInst>(&i);
      if (!a) continue;
      if (!a->isStaticAlloca())
        dynamic.push_back(a);
      else if (a->isUsedWithInAlloca() || a->isSwiftError())
        pinned.push_back(a);  // must stay static whatever their size
      else
        fixed.push_back(a);
    }
    // The largest arrays leave the prologue until what stays fits the budget.
    std::stable_sort(fixed.begin(), fixed.end(),
                     [&](AllocaInst* a, AllocaInst* b) { return frameBytes(*a, dl) > frameBytes(*b, dl); });
    uint64_t inFrame = 0;
    for (AllocaInst* a : fixed) inFrame += frameBytes(*a, dl);
    uint64_t later = 0;
    size_t moved = 0;
    // A guaranteed tail call cannot leave a frame with dynamic allocations.
    while (!mustTail && moved < fixed.size() && inFrame > abi::kStackFrameBudget) {
      inFrame -= frameBytes(*fixed[moved], dl);
      later += frameBytes(*fixed[moved], dl);
      ++moved;
    }
    // The check's block comes first; the allocas that stay static go with it.
    BasicBlock* entry = BasicBlock::Create(f_.getContext(), "vek.stack.check", &f_, body);
    for (size_t k = moved; k < fixed.size(); ++k) fixed[k]->moveBefore(*entry, entry->end());
    for (AllocaInst* a : pinned) a->moveBefore(*entry, entry->end());
    IRBuilder<> b(entry);
    Value* limit = loadLimit(b);
    if (later) limit = b.CreateAdd(limit, ConstantInt::get(i64_, later), "vek.stack.need");
    Value* low = b.CreateICmpULT(stackPointer(b), limit, "vek.stack.low");
    b.CreateCondBr(low, failBlock(), body, coldWeights());
    for (AllocaInst* a : dynamic) checkDynamic(a);
    return "";
  }

 private:
  Value* stackPointer(IRBuilder<>& b) {
    Value* sp = b.CreateCall(Intrinsic::getDeclaration(&m_, Intrinsic::stacksave), {}, "vek.sp");
    return b.CreatePtrToInt(sp, i64_);
  }

  Value* loadLimit(IRBuilder<>& b) { return b.CreateLoad(i64_, limit_, "vek.stack.limit"); }

  MDNode* coldWeights() { return MDBuilder(f_.getContext()).createBranchWeights(1, 1 << 20); }

  // One per function: every check of it reports the same place.
  BasicBlock* failBlock() {
    if (fail_) return fail_;
    fail_ = BasicBlock::Create(f_.getContext(), "vek.stack.overflow", &f_);
    IRBuilder<> b(fail_);
    Constant* name = b.CreateGlobalString(reportName(f_), "vek.stack.function", 0, &m_);
    CallInst* c =
        b.CreateCall(overflow_, {ConstantExpr::getPointerCast(name, Type::getInt8PtrTy(f_.getContext()))});
    c->setDebugLoc(line0(f_));
    b.CreateUnreachable();
    return fail_;
  }

  // An allocation whose size is known only when it runs: the bytes it asks
  // for must lie above the limit.
  void checkDynamic(AllocaInst* a) {
    BasicBlock* head = a->getParent();
    BasicBlock* rest = head->splitBasicBlock(a, "vek.stack.alloca");
    head->getTerminator()->eraseFromParent();
    IRBuilder<> b(head);
    const uint64_t elem = m_.getDataLayout().getTypeAllocSize(a->getAllocatedType());
    Value* bytes = b.CreateZExtOrTrunc(a->getArraySize(), i64_);
    if (elem != 1) bytes = b.CreateMul(bytes, ConstantInt::get(i64_, elem), "vek.stack.bytes");
    Value* sp = stackPointer(b);
    Value* limit = loadLimit(b);
    // Two compares: sp - limit must not wrap before it is compared. One
    // statement each, so the IR is the same whichever compiler built the pass.
    Value* tooShort = b.CreateICmpULT(b.CreateSub(sp, limit), bytes);
    Value* below = b.CreateICmpULT(sp, limit);
    Value* low = b.CreateOr(below, tooShort, "vek.stack.low");
    b.CreateCondBr(low, failBlock(), rest, coldWeights());
  }

  Function& f_;
  Module& m_;
  IntegerType* i64_;
  GlobalVariable* limit_ = nullptr;
  FunctionCallee overflow_;
  BasicBlock* fail_ = nullptr;
};

}  // namespace

std::string addStackCheck(Function& f) {
  if (!needsCheck(f)) return "";
  return StackCheck(f).run();
}

void addStackChecks(Module& m) {
  for (Function& f : m)
    if (!f.isDeclaration() && isDeviceCode(f)) addStackCheck(f);
}

}  // namespace vekpass
