// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's block pass. The kernel language header asks two questions of every
// kernel it registers, as calls the pass answers at compile time:
//   __vek_block_of(K)      the kernel's block function
//   __vek_fiber_reason(K)  why K stays on fibers (null: it has a block function)
#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"

using namespace llvm;

namespace {

constexpr const char* kBlockOf = "__vek_block_of";
constexpr const char* kFiberReason = "__vek_fiber_reason";

Function* kernelOf(CallInst* call) {
  if (call->arg_size() != 1) return nullptr;
  return dyn_cast<Function>(call->getArgOperand(0)->stripPointerCasts());
}

struct BlockPass : PassInfoMixin<BlockPass> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    Function* blockOf = m.getFunction(kBlockOf);
    Function* fiberReason = m.getFunction(kFiberReason);
    if (!blockOf && !fiberReason) return PreservedAnalyses::all();
    auto reasonText = [&](const std::string& text) {
      IRBuilder<> b(m.getContext());
      return ConstantExpr::getPointerCast(
          b.CreateGlobalString(text, "vek.fiber.reason", 0, &m), fiberReason->getReturnType());
    };
    const char* forced = std::getenv("VEKCC_FIBERS");
    const std::string why = forced && std::string(forced) == "1" ? "VEKCC_FIBERS=1 when compiled"
                                                                  : "no block function yet";
    for (Function* f : {blockOf, fiberReason}) {
      if (!f) continue;
      for (User* u : make_early_inc_range(f->users())) {
        auto* call = dyn_cast<CallInst>(u);
        if (!call) continue;
        Function* k = kernelOf(call);
        Value* answer;
        if (f == blockOf)
          answer = k ? ConstantExpr::getPointerCast(k, call->getType()) : Constant::getNullValue(call->getType());
        else
          answer = reasonText(why);
        call->replaceAllUsesWith(answer);
        call->eraseFromParent();
      }
    }
    return PreservedAnalyses::none();
  }
};

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "vek-block-pass", "1", [](PassBuilder& pb) {
            pb.registerPipelineStartEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel) { mpm.addPass(BlockPass()); });
          }};
}
