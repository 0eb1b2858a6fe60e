// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's block pass, every step in the order it runs. A kernel's block
// function is a clone of the kernel that runs every work-item of a block as
// loops over the items: the code between two barriers is one loop. Kernels
// whose barriers cannot be proven uniform keep running one fiber per
// work-item.
//
//   at the start of clang's pipeline (vek-block)   BlockPass::run
//     per kernel                                   blockFunctionFor
//       full-mask warp calls as barriers (vek-warp)  splitWarpOps
//       its item-loop stages                       kItemLoopStages
//   at the end of the optimiser (vek-checks)       DeviceChecks::run
//
// Every stage on one function also runs alone by name (namedStages, at the
// end); plugin.cc registers the names.
#include "pipeline.h"

#include <algorithm>
#include <map>

#include "analyses/call_graph.h"
#include "analyses/legality.h"
#include "analyses/uniformity.h"
#include "canonicalise.h"
#include "checks/device_checks.h"
#include "item_loops/item_loop_stages.h"
#include "item_loops/regions.h"
#include "item_loops/warp_ops.h"
#include "kernel_questions.h"
#include "launch_bounds.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"
#include "marks.h"
#include "options.h"
#include "reasons.h"
#include "shared_memory/shared_memory.h"

using namespace llvm;

namespace vekpass {

namespace {

// The stages that turn a marked clone into its block function, in order.
const NamedStage kItemLoopStages[] = {
    {"vek-regions", isolateRegions},     // every barrier ends its block
    {"vek-loops", emitItemLoops},        // the item loops around the regions
    {"vek-privatise", privatise},        // storage for what lives across a barrier
    {"vek-stride-loops", strideLoops},   // grid-stride loops with the row's items inside
    {"vek-trim", trimRegions},           // x loops that stop at a uniform bound
    {"vek-row-items", storeItemPerRow},  // threadIdx.x stored once per row
};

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
  // Before legality, which refuses the warp calls left.
  const bool ownBarriers = !barriersOf(*f, rt).empty();
  std::vector<WarpSplit> warps;
  splitWarpOps(*f, rt, &warps);
  why = structuralProblem(*f, facts, rt);  // vek-legality
  if (!why.empty()) return fail(why);
  unifyItemPointer(*f, rt);
  // Without barriers the kernel is one region: nothing to prove.
  if (!barriersOf(*f, rt).empty()) {
    why = markDivergence(*f, rt, &at);  // vek-uniformity
    // A warp call that not every item makes keeps fibers as before.
    if (!why.empty() && !warps.empty()) {
      auto split =
          std::find_if(warps.begin(), warps.end(), [&](const WarpSplit& w) { return w.at && w.at == at; });
      if (split != warps.end())
        why = split->reason;
      else if (!ownBarriers)
        why = warps.front().reason;
    }
    if (!why.empty()) return fail(why);
  }
  if (optDump == Dump::BeforeLoops) f->print(errs());
  for (const NamedStage& stage : kItemLoopStages) {
    why = stage.run(*f, rt);
    if (!why.empty()) return fail(why);
  }
  marks::strip(*f);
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

}  // namespace

PreservedAnalyses BlockPass::run(Module& m, ModuleAnalysisManager&) {
  layoutSharedFrame(m);
  rewriteExternShared(m);
  applyLaunchBounds(m);
  KernelQuestions questions(m);
  if (!questions.any()) return PreservedAnalyses::none();
  const bool forced = fibers || optFibers;
  Runtime rt(m);
  ModuleFacts facts(m, rt);
  std::map<Function*, Outcome> outcomes;
  for (auto& [k, question] : questions.kernels()) {
    Outcome o =
        forced ? Outcome{nullptr, "VEKCC_FIBERS=1 when compiled", {}} : blockFunctionFor(*k, facts, rt);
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
  questions.answer(outcomes);
  return PreservedAnalyses::none();
}

// Static shared memory moves into the block's frame after the checks, which
// see each variable as an object of its own.
PreservedAnalyses DeviceChecks::run(Module& m, ModuleAnalysisManager&) {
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
    m.getContext().emitError(
        "vekcc's block pass: internal: the device code did not verify after its last stages (" + first +
        (checksWanted() ? "); VEKCC_CHECK=0 builds without the checks" : ")"));
  }
  return PreservedAnalyses::none();
}

PreservedAnalyses SharedLayout::run(Module& m, ModuleAnalysisManager&) {
  layoutSharedFrame(m);
  return PreservedAnalyses::none();
}

PreservedAnalyses SharedFrame::run(Module& m, ModuleAnalysisManager&) {
  placeSharedFrame(m);
  return PreservedAnalyses::none();
}

namespace {

// Alone, legality computes the call-graph facts the pipeline computes once
// per module, and uniformity keeps no place for the remark.
std::string legality(Function& f, Runtime& rt) {
  ModuleFacts facts(*f.getParent(), rt);
  return structuralProblem(f, facts, rt);
}

std::vector<NamedStage> makeNamedStages() {
  std::vector<NamedStage> stages = {
      {"vek-warp", [](Function& f, Runtime& rt) { return splitWarpOps(f, rt); }},
      {"vek-legality", legality},
      {"vek-uniformity", [](Function& f, Runtime& rt) { return markDivergence(f, rt); }},
  };
  stages.insert(stages.end(), std::begin(kItemLoopStages), std::end(kItemLoopStages));
  stages.push_back({"vek-stack-checks", [](Function& f, Runtime&) { return addStackCheck(f); }});
  return stages;
}

}  // namespace

const std::vector<NamedStage>& namedStages() {
  static const std::vector<NamedStage> stages = makeNamedStages();
  return stages;
}

}  // namespace vekpass
