// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's block pass, the module pass. The kernel language header asks two
// questions of every kernel it registers, as calls the pass answers:
//   __vek_block_of(K)      the kernel's block function (K itself when none)
//   __vek_fiber_reason(K)  why K stays on fibers (null: it has a block function)
// Every call is replaced, whatever happens, so the module never refers to
// those two functions. The kernel itself is left as it is: the fiber path
// and the host's kernel handle use it.
#include "block_pass.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "llvm/ADT/SetVector.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kBlockOf = "__vek_block_of";
constexpr const char* kFiberReason = "__vek_fiber_reason";

bool envIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

Function* kernelOf(CallBase* call) {
  if (call->arg_size() != 1) return nullptr;
  return dyn_cast<Function>(call->getArgOperand(0)->stripPointerCastsAndAliases());
}

Outcome blockFunctionFor(Function& kernel, const ModuleFacts& facts, Runtime& rt) {
  if (kernel.isDeclaration()) return {nullptr, "kernel not defined in this file"};
  // The fiber path would run whichever definition the linker keeps.
  if (kernel.isInterposable()) return {nullptr, "weak kernel (the linker may keep another definition)"};
  std::string why;
  Function* f = canonicalClone(kernel, facts, rt, why);
  if (!f) return {nullptr, why};
  auto fail = [&](const std::string& reason) {
    f->dropAllReferences();
    f->eraseFromParent();
    return Outcome{nullptr, reason};
  };
  why = structuralProblem(*f, facts, rt);
  if (!why.empty()) return fail(why);
  Value* wi = unifyItemPointer(*f, rt);
  std::vector<Instruction*> barriers;
  for (Instruction& i : instructions(*f))
    if (rt.isBarrier(i)) barriers.push_back(&i);
  {
    // Without barriers the kernel is one region: nothing to prove.
    std::unique_ptr<Uniformity> u;
    if (!barriers.empty()) {
      u = std::make_unique<Uniformity>(*f, wi);
      if (const Instruction* bad = u->divergentBarrier(barriers))
        return fail("barrier in divergent control flow" + where(bad));
    }
    if (envIs("VEKCC_BLOCK_PASS_DUMP", "2")) f->print(errs());
    why = buildItemLoops(*f, wi, u.get(), rt, barriers);
  }
  if (!why.empty()) return fail(why);
  std::string problems;
  raw_string_ostream os(problems);
  if (verifyFunction(*f, &os)) {
    os.flush();
    // For the pass's own developers: the clone that failed, on stderr.
    if (envIs("VEKCC_BLOCK_PASS_DUMP", "1")) f->print(errs());
    const std::string first = problems.substr(0, problems.find('\n'));
    return fail("internal: the block function did not verify (" + first + ")");
  }
  simplify(*f);
  return {f, ""};
}

struct BlockPass : PassInfoMixin<BlockPass> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    rewriteExternShared(m);
    applyLaunchBounds(m);
    Function* blockOf = m.getFunction(kBlockOf);
    Function* fiberReason = m.getFunction(kFiberReason);
    if (!blockOf && !fiberReason) return PreservedAnalyses::none();
    std::vector<CallBase*> questions;
    SetVector<Function*> kernels;
    for (Function* f : {blockOf, fiberReason}) {
      if (!f) continue;
      for (User* u : f->users()) {
        auto* call = dyn_cast<CallBase>(u);
        if (!call || call->getCalledOperand()->stripPointerCasts() != f) continue;
        questions.push_back(call);
        if (Function* k = kernelOf(call)) kernels.insert(k);
      }
    }
    const bool forced = envIs("VEKCC_FIBERS", "1");
    Runtime rt(m);
    ModuleFacts facts(m, rt);
    std::map<Function*, Outcome> outcomes;
    for (Function* k : kernels) {
      Outcome o = forced ? Outcome{nullptr, "VEKCC_FIBERS=1 when compiled"} : blockFunctionFor(*k, facts, rt);
      if (envIs("VEKCC_BLOCK_PASS_REPORT", "1")) {
        const std::string line = "vekcc: kernel " + demangled(k->getName()) + ": " +
                                 (o.block ? std::string("block function") : "fibers: " + o.reason) + "\n";
        std::fputs(line.c_str(), stderr);
      }
      outcomes[k] = o;
    }
    std::map<std::string, Constant*> texts;
    auto reasonText = [&](const std::string& text, Type* type) {
      Constant*& g = texts[text];
      if (!g) {
        IRBuilder<> b(m.getContext());
        g = b.CreateGlobalString(text, "vek.fiber.reason", 0, &m);
      }
      return ConstantExpr::getPointerCast(g, type);
    };
    for (CallBase* call : questions) {
      Function* k = kernelOf(call);
      const bool isBlockOf = call->getCalledOperand()->stripPointerCasts() == blockOf;
      Type* t = call->getType();
      Value* answer;
      if (!k) {
        answer =
            isBlockOf ? Constant::getNullValue(t) : reasonText("internal: kernel not known when compiled", t);
      } else {
        const Outcome& o = outcomes[k];
        if (isBlockOf)
          answer = ConstantExpr::getPointerCast(o.block ? o.block : k, t);
        else
          answer = o.block ? Constant::getNullValue(t) : reasonText(o.reason, t);
      }
      call->replaceAllUsesWith(answer);
      if (auto* inv = dyn_cast<InvokeInst>(call)) BranchInst::Create(inv->getNormalDest(), inv);
      call->eraseFromParent();
    }
    return PreservedAnalyses::none();
  }
};

}  // namespace

}  // namespace vekpass

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "vek-block-pass", "2", [](PassBuilder& pb) {
            pb.registerPipelineStartEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel) { mpm.addPass(vekpass::BlockPass()); });
          }};
}
