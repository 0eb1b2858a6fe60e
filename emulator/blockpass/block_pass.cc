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

#include <map>

#include "llvm/ADT/MapVector.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/raw_ostream.h"
#include "options.h"
#include "stage_passes.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kBlockOf = "__vek_block_of";
constexpr const char* kFiberReason = "__vek_fiber_reason";

Function* kernelOf(CallBase* call) {
  if (call->arg_size() != 1) return nullptr;
  return dyn_cast<Function>(call->getArgOperand(0)->stripPointerCastsAndAliases());
}

Outcome blockFunctionFor(Function& kernel, const ModuleFacts& facts, Runtime& rt) {
  if (kernel.isDeclaration()) return {nullptr, "kernel not defined in this file", {}};
  // The fiber path would run whichever definition the linker keeps.
  if (kernel.isInterposable()) return {nullptr, "weak kernel (the linker may keep another definition)", {}};
  std::string why;
  Function* f = canonicalClone(kernel, facts, rt, why);
  if (!f) return {nullptr, why, {}};
  DebugLoc at;
  auto fail = [&](const std::string& reason) {
    f->dropAllReferences();
    f->eraseFromParent();
    return Outcome{nullptr, reason, at};
  };
  why = structuralProblem(*f, facts, rt);
  if (!why.empty()) return fail(why);
  unifyItemPointer(*f, rt);
  // Without barriers the kernel is one region: nothing to prove.
  if (!barriersOf(*f, rt).empty()) {
    why = markDivergence(*f, rt, &at);
    if (!why.empty()) return fail(why);
  }
  if (optDump == Dump::BeforeLoops) f->print(errs());
  why = buildItemLoops(*f, rt);
  if (!why.empty()) return fail(why);
  std::string problems;
  raw_string_ostream os(problems);
  if (verifyFunction(*f, &os)) {
    os.flush();
    if (optDump == Dump::Unverified) f->print(errs());
    const std::string first = problems.substr(0, problems.find('\n'));
    return fail("internal: the block function did not verify (" + first + ")");
  }
  simplify(*f);
  return {f, "", {}};
}

// One remark per kernel: -Rpass=vek-block names the block functions,
// -Rpass-missed=vek-block the kernels on fibers and why.
void remark(Function& kernel, const Outcome& o, CallBase* question) {
  const std::string head = "kernel " + demangled(kernel.getName()) + ": ";
  // A kernel of another file has no blocks: the remark goes to the question.
  Function& in = kernel.isDeclaration() ? *question->getFunction() : kernel;
  const Value* region = kernel.isDeclaration() ? question->getParent() : &kernel.getEntryBlock();
  DiagnosticLocation loc = o.at ? DiagnosticLocation(o.at) : DiagnosticLocation(kernel.getSubprogram());
  if (kernel.isDeclaration() && !o.at) loc = DiagnosticLocation(question->getDebugLoc());
  OptimizationRemarkEmitter ore(&in);
  if (o.block)
    ore.emit([&] { return OptimizationRemark(kPassName, "BlockFunction", loc, region) << head << "block function"; });
  else
    ore.emit([&] { return OptimizationRemarkMissed(kPassName, "Fibers", loc, region) << head << "fibers: " << o.reason; });
}

// The last stage: checks compiled into the optimised device code, then
// static shared memory moved into the block's frame (after the checks, which
// see each variable as an object of its own).
struct DeviceChecks : PassInfoMixin<DeviceChecks> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    if (checksWanted()) {
      addDeviceTraps(m);
      addAccessChecks(m);
    }
    placeSharedFrame(m);
    // Last: its loads and calls are the runtime's, not the kernel's.
    if (checksWanted()) addStackChecks(m);
    // clang does not verify what it compiles; code these stages broke
    // must stop the compile rather than run.
    std::string problems;
    raw_string_ostream os(problems);
    if (verifyModule(m, &os)) {
      os.flush();
      const std::string first = problems.substr(0, problems.find('\n'));
      m.getContext().emitError("vekcc's block pass: internal: the device code did not verify after its last stages (" +
                               first + (checksWanted() ? "); VEKCC_CHECK=0 builds without the checks" : ")"));
    }
    return PreservedAnalyses::none();
  }
};

struct SharedLayout : PassInfoMixin<SharedLayout> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    layoutSharedFrame(m);
    return PreservedAnalyses::none();
  }
};

struct SharedFrame : PassInfoMixin<SharedFrame> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    placeSharedFrame(m);
    return PreservedAnalyses::none();
  }
};

struct BlockPass : PassInfoMixin<BlockPass> {
  explicit BlockPass(bool fibers = false) : fibers(fibers) {}
  bool fibers;

  PreservedAnalyses run(Module& m, ModuleAnalysisManager&) {
    layoutSharedFrame(m);
    rewriteExternShared(m);
    applyLaunchBounds(m);
    Function* blockOf = m.getFunction(kBlockOf);
    Function* fiberReason = m.getFunction(kFiberReason);
    if (!blockOf && !fiberReason) return PreservedAnalyses::none();
    std::vector<CallBase*> questions;
    MapVector<Function*, CallBase*> kernels;  // and the first question about each
    for (Function* f : {blockOf, fiberReason}) {
      if (!f) continue;
      for (User* u : f->users()) {
        auto* call = dyn_cast<CallBase>(u);
        if (!call || call->getCalledOperand()->stripPointerCasts() != f) continue;
        questions.push_back(call);
        if (Function* k = kernelOf(call)) kernels.insert({k, call});
      }
    }
    const bool forced = fibers || optFibers;
    Runtime rt(m);
    ModuleFacts facts(m, rt);
    std::map<Function*, Outcome> outcomes;
    for (auto& [k, question] : kernels) {
      Outcome o = forced ? Outcome{nullptr, "VEKCC_FIBERS=1 when compiled", {}} : blockFunctionFor(*k, facts, rt);
      remark(*k, o, question);
      outcomes[k] = o;
    }
    if (checksWanted()) {
      std::vector<Function*> device;
      for (auto& e : outcomes) {
        device.push_back(e.first);
        if (e.second.block) device.push_back(e.second.block);
      }
      markDeviceCode(device);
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

// clang runs the pass at the start of its pipeline (-fpass-plugin); opt runs
// it, or any one stage, by name (-load-pass-plugin, -passes=vek-block).
extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "vek-block-pass", "3", [](PassBuilder& pb) {
            pb.registerPipelineStartEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel) { mpm.addPass(vekpass::BlockPass()); });
            pb.registerOptimizerLastEPCallback(
                [](ModulePassManager& mpm, OptimizationLevel) { mpm.addPass(vekpass::DeviceChecks()); });
            pb.registerPipelineParsingCallback(
                [](StringRef name, ModulePassManager& mpm, ArrayRef<PassBuilder::PipelineElement>) {
                  if (name == "vek-checks") {
                    mpm.addPass(vekpass::DeviceChecks());
                    return true;
                  }
                  if (name == "vek-shared-layout") {
                    mpm.addPass(vekpass::SharedLayout());
                    return true;
                  }
                  if (name == "vek-shared-frame") {
                    mpm.addPass(vekpass::SharedFrame());
                    return true;
                  }
                  if (name != "vek-block" && name != "vek-block<fibers>") return false;
                  mpm.addPass(vekpass::BlockPass(name == "vek-block<fibers>"));
                  return true;
                });
            pb.registerPipelineParsingCallback(
                [](StringRef name, FunctionPassManager& fpm, ArrayRef<PassBuilder::PipelineElement>) {
                  return vekpass::addStagePass(name, fpm);
                });
          }};
}
