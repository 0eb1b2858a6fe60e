// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One function pass type for every stage: it runs the stage on each
// defined function and turns a refusal into a missed remark.
#include "stage_passes.h"

#include "block_pass.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/IR/DiagnosticInfo.h"

using namespace llvm;

namespace vekpass {

namespace {

using StageFn = std::string (*)(Function&, Runtime&);

// Facts about the whole module are gathered anew on each call, so they reflect what earlier stages
// changed.
std::string legality(Function& f, Runtime& rt) {
  ModuleFacts facts(*f.getParent(), rt);
  return structuralProblem(f, facts, rt);
}

struct Stage {
  const char* name;
  StageFn run;
};

// Table order runs nothing: the caller's pipeline sets the order. vek-stride-loops and vek-trim
// refuse unless vek-loops has left its marks in f. The lambdas fit functions to StageFn.
const Stage kStages[] = {
    {"vek-legality", legality},
    {"vek-uniformity", [](Function& f, Runtime& rt) { return markDivergence(f, rt); }},
    {"vek-regions", isolateRegions},
    {"vek-loops", emitItemLoops},
    {"vek-privatise", privatise},
    {"vek-stride-loops", strideLoops},
    {"vek-trim", trimRegions},
    {"vek-stack-checks", [](Function& f, Runtime&) { return addStackCheck(f); }},
};

struct StagePass : PassInfoMixin<StagePass> {
  explicit StagePass(const Stage& s) : stage(s) {}
  Stage stage;

  PreservedAnalyses run(Function& f, FunctionAnalysisManager& fam) {
    if (f.isDeclaration()) return PreservedAnalyses::all();
    Runtime rt(*f.getParent());
    const std::string why = stage.run(f, rt);
    // An empty string means done or nothing to do, as when strideLoops keeps the plain loop, so
    // analyses are dropped either way.
    if (why.empty()) return PreservedAnalyses::none();
    auto& ore = fam.getResult<OptimizationRemarkEmitterAnalysis>(f);
    // The lambda runs only when remarks are enabled; without debug info the subprogram is null and
    // the remark has no location.
    ore.emit([&] {
      return OptimizationRemarkMissed(kPassName, "Stage", DiagnosticLocation(f.getSubprogram()), &f.getEntryBlock())
             << stage.name << ": " << demangled(f.getName()) << ": " << why;
    });
    // Keeping every analysis requires that a stage giving a reason has left f's body unchanged.
    return PreservedAnalyses::all();
  }
};

}  // namespace

bool addStagePass(StringRef name, FunctionPassManager& fpm) {
  for (const Stage& s : kStages) {
    if (name != s.name) continue;
    fpm.addPass(StagePass(s));
    return true;
  }
  // fpm is untouched here.
  return false;
}

}  // namespace vekpass
