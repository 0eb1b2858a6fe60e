// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The kernel's clone, made ready for the analysis: callees that may reach a
// barrier are inlined (they must be: item loops are cut at barriers), small
// callees too (threadIdx and friends, so uniformity sees the loads), and the
// result is cleaned up so that what is left are plain values and branches.
#include "canonicalise.h"

#include "item_loops/regions.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"
#include "llvm/Transforms/Scalar/SROA.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/ValueMapper.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

// Callees of at most this many instructions are inlined for precision;
// the clone stops taking optional callees at the budget.
constexpr unsigned kSmallCallee = 120;
constexpr unsigned kOptionalBudget = 20000;
// Past this the clone is given up (a callee that reaches a barrier must be
// inlined however large it is).
constexpr unsigned kHardLimit = 200000;

std::string inlineCallees(Function& f, const ModuleFacts& facts) {
  for (;;) {
    std::vector<CallBase*> calls;
    for (Instruction& i : instructions(f)) {
      auto* call = dyn_cast<CallBase>(&i);
      if (!call) continue;
      Function* callee = call->getCalledFunction();
      if (callee && !callee->isDeclaration() && !callee->isIntrinsic()) calls.push_back(call);
    }
    bool progress = false;
    for (CallBase* call : calls) {
      Function* callee = call->getCalledFunction();
      const bool mandatory = facts.reachesBarrier.count(callee) != 0;
      const std::string name = demangled(callee->getName());
      if (facts.recursive.count(callee)) return "recursion (" + name + ")" + where(call);
      if (callee->isInterposable() || callee->hasFnAttribute(Attribute::ReturnsTwice) ||
          isa<CallBrInst>(call)) {
        if (mandatory) return "barrier in a function that cannot be inlined (" + name + ")" + where(call);
        continue;
      }
      const unsigned size = f.getInstructionCount();
      if (!mandatory && (callee->getInstructionCount() > kSmallCallee || size > kOptionalBudget)) continue;
      if (size + callee->getInstructionCount() > kHardLimit) {
        if (mandatory)
          return "kernel too large for a block function (over " + std::to_string(kHardLimit) +
                 " instructions after inlining)";
        continue;
      }
      InlineFunctionInfo info;
      InlineResult r = InlineFunction(*call, info);
      if (!r.isSuccess()) {
        if (mandatory)
          return "barrier in a function that cannot be inlined (" + name + ": " + r.getFailureReason() + ")" +
                 where(call);
        continue;
      }
      progress = true;
    }
    if (!progress) return "";
  }
}

}  // namespace

void simplify(Function& f) {
  PassBuilder pb;
  LoopAnalysisManager lam;
  FunctionAnalysisManager fam;
  CGSCCAnalysisManager cgam;
  ModuleAnalysisManager mam;
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  FunctionPassManager fpm;
  fpm.addPass(SROAPass());
  fpm.addPass(EarlyCSEPass(true));
  fpm.addPass(InstCombinePass());
  fpm.addPass(SimplifyCFGPass());
  fpm.addPass(SROAPass());
  fpm.addPass(EarlyCSEPass(true));
  fpm.run(f, fam);
}

Function* canonicalClone(Function& kernel, const ModuleFacts& facts, Runtime& rt, std::string& why) {
  ValueToValueMapTy map;
  Function* f = CloneFunction(&kernel, map);
  f->setName(kernel.getName() + ".vek.block");
  f->setLinkage(GlobalValue::InternalLinkage);
  f->setVisibility(GlobalValue::DefaultVisibility);
  f->setDLLStorageClass(GlobalValue::DefaultStorageClass);
  f->setComdat(nullptr);
  f->setSection("");
  // clang's -O0 marks everything optnone noinline; the clone is rewritten
  // and must be optimisable (and inlinable into the block runner).
  f->removeFnAttr(Attribute::OptimizeNone);
  f->removeFnAttr(Attribute::NoInline);
  f->removeFnAttr("patchable-function-entry");
  f->removeFnAttr("patchable-function-prefix");
  // -fsanitize=function's prologue holds its distance from the function it
  // precedes; naming the kernel there, it cannot be assembled.
  if (f->hasPrologueData()) {
    ValueToValueMapTy self;
    self[&kernel] = f;
    f->setPrologueData(MapValue(kernel.getPrologueData(), self));
  }
  why = inlineCallees(*f, facts);
  if (why.empty()) {
    // Before the clean-up, so that an item's copy becomes values SROA can
    // promote, uniform where every item computes them alike.
    copyWrittenByValueArguments(*f);
    unifyItemPointer(*f, rt);
    simplify(*f);
  }
  if (!why.empty()) {
    f->eraseFromParent();
    return nullptr;
  }
  return f;
}

Value* unifyItemPointer(Function& f, Runtime& rt) {
  if (!rt.currentItem) return nullptr;
  std::vector<CallInst*> calls;
  for (Instruction& i : instructions(f))
    if (auto* call = dyn_cast<CallInst>(&i))
      if (call->getCalledOperand()->stripPointerCasts() == rt.currentItem) calls.push_back(call);
  if (calls.empty()) return nullptr;
  BasicBlock& entry = f.getEntryBlock();
  CallInst* first = calls.front();
  if (first->getParent() != &entry || first != &*entry.getFirstInsertionPt()) {
    first = CallInst::Create(FunctionCallee(rt.currentItem->getFunctionType(), rt.currentItem), "vek.wi",
                             &*entry.getFirstInsertionPt());
    first->setDoesNotAccessMemory();
    first->setDoesNotThrow();
    if (DISubprogram* sp = f.getSubprogram()) first->setDebugLoc(DILocation::get(f.getContext(), 0, 0, sp));
  }
  for (CallInst* call : calls) {
    if (call == first) continue;
    Value* v = first;
    if (v->getType() != call->getType()) v = CastInst::CreatePointerCast(first, call->getType(), "", call);
    call->replaceAllUsesWith(v);
    call->eraseFromParent();
  }
  return first;
}

}  // namespace vekpass
