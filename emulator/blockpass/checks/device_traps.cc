// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Traps of device code become calls into the runtime, which end the
// work-item's launch with a message instead of a signal: __builtin_trap
// and abort() (__vek_device_trap), a failed assert (__vek_device_assert,
// with its text and place), and an integer division by zero, checked
// before the division so that it never raises SIGFPE. Runs with the access
// checks, on the functions marked as device code.
#include <map>

#include "checks/device_checks.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

// Rewrites trapping operations in one function at a time into runtime calls that carry a message.
// A scan sorts the instructions into divisions, traps and asserts, and only then is the code
// changed, one list after another. Divisions gain a guarded block in front of them, traps are
// replaced outright, and asserts keep their arguments but get a new callee. The trap declaration
// and the cache of message texts are shared by the functions of the module that go through the
// same object.
class Traps {
 public:
  explicit Traps(Module& m) : m_(m), ptr_(Type::getInt8PtrTy(m.getContext())) {
    LLVMContext& c = m.getContext();
    trap_ = m.getOrInsertFunction("__vek_device_trap", FunctionType::get(Type::getVoidTy(c), {ptr_}, false));
    // The callee can be a cast rather than a Function when the module already holds that name with
    // another type, hence the dyn_cast.
    if (auto* fn = dyn_cast<Function>(trap_.getCallee())) {
      fn->setDoesNotReturn();
      fn->setDoesNotThrow();
      fn->addFnAttr(Attribute::Cold);
    }
  }

  void run(Function& f) {
    std::vector<Instruction*> divisions;
    std::vector<CallBase*> traps, asserts;
    for (Instruction& i : instructions(f)) {
      if (auto* bo = dyn_cast<BinaryOperator>(&i)) {
        const auto op = bo->getOpcode();
        if (op == Instruction::SDiv || op == Instruction::UDiv || op == Instruction::SRem ||
            op == Instruction::URem)
          if (!isa<Constant>(bo->getOperand(1)) ||
              cast<Constant>(bo->getOperand(1))->containsConstantExpression() ||
              cast<Constant>(bo->getOperand(1))->isZeroValue())
            divisions.push_back(bo);
        continue;
      }
      auto* call = dyn_cast<CallBase>(&i);
      Function* callee = call ? call->getCalledFunction() : nullptr;
      if (!callee) continue;
      if (callee->getIntrinsicID() == Intrinsic::trap || callee->getName() == "abort")
        traps.push_back(call);
      else if (callee->getName() == "__assert_fail" && call->arg_size() == 4)
        asserts.push_back(call);
    }
    // The rewrites split blocks and erase calls, which would upset the instruction walk above, so
    // they wait until it has ended.
    for (Instruction* d : divisions) checkDivision(d);
    for (CallBase* t : traps) {
      const bool isAbort = t->getCalledFunction()->getName() == "abort";
      replaceWithTrap(t, std::string(isAbort ? "abort() called" : "trap (__builtin_trap)") + where(t));
    }
    for (CallBase* a : asserts) redirectAssert(a);
  }

 private:
  Constant* text(const std::string& s) {
    // The reference is to the map's own slot, so filling it caches the global and equal texts
    // share one.
    Constant*& g = texts_[s];
    if (!g) {
      IRBuilder<> b(m_.getContext());
      g = b.CreateGlobalString(s, "vek.trap.text", 0, &m_);
    }
    return ConstantExpr::getPointerCast(g, ptr_);
  }

  void checkDivision(Instruction* d) {
    IRBuilder<> b(d);
    Value* divisor = d->getOperand(1);
    Value* zero = b.CreateICmpEQ(divisor, Constant::getNullValue(divisor->getType()));
    // One zero lane is enough: a divisor of <3, 0, 5, 1> compares to <0, 1, 0, 0>, which reduces
    // to 1.
    if (zero->getType()->isVectorTy()) zero = b.CreateOrReduce(zero);
    MDBuilder md(m_.getContext());
    // The true makes the new block end in unreachable, so the division is reached only with the
    // test false; the weights mark the trap path as rare.
    Instruction* then = SplitBlockAndInsertIfThen(zero, d, true, md.createBranchWeights(1, 1 << 20));
    IRBuilder<> tb(then);
    const bool rem = d->getOpcode() == Instruction::SRem || d->getOpcode() == Instruction::URem;
    tb.CreateCall(trap_,
                  {text(std::string("integer ") + (rem ? "remainder" : "division") + " by zero" + where(d))});
  }

  void replaceWithTrap(CallBase* t, const std::string& what) {
    IRBuilder<> b(t);
    CallInst* c = b.CreateCall(trap_, {text(what)});
    c->setDebugLoc(t->getDebugLoc());
    // An invoke ends its block, so a branch must take its place before it is erased.
    if (auto* inv = dyn_cast<InvokeInst>(t)) BranchInst::Create(inv->getNormalDest(), inv);
    // The trap call yields no value, so remaining uses get undef; erasing an instruction that
    // still has uses is invalid.
    if (!t->getType()->isVoidTy()) t->replaceAllUsesWith(UndefValue::get(t->getType()));
    t->eraseFromParent();
  }

  void redirectAssert(CallBase* a) {
    FunctionType* ft = a->getFunctionType();
    FunctionCallee dev = m_.getOrInsertFunction("__vek_device_assert", ft);
    if (auto* fn = dyn_cast<Function>(dev.getCallee())) {
      fn->setDoesNotReturn();
      fn->setDoesNotThrow();
    }
    // The declaration was requested with the call's own function type, so the four arguments stay
    // valid as they are.
    a->setCalledFunction(dev);
  }

  Module& m_;
  Type* ptr_;
  FunctionCallee trap_;
  std::map<std::string, Constant*> texts_;
};

}  // namespace

void addDeviceTraps(Module& m) {
  Traps t(m);
  for (Function& f : m)
    if (!f.isDeclaration() && isDeviceCode(f)) t.run(f);
}

}  // namespace vekpass
