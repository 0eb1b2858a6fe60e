// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One function pass type for every stage: it runs the stage on each
// defined function and turns a refusal into a missed remark.
#include "stage_passes.h"

#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "pipeline.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

struct StagePass : PassInfoMixin<StagePass> {
  explicit StagePass(const NamedStage& s) : stage(s) {}
  NamedStage stage;

  PreservedAnalyses run(Function& f, FunctionAnalysisManager& fam) {
    if (f.isDeclaration()) return PreservedAnalyses::all();
    Runtime rt(*f.getParent());
    const std::string why = stage.run(f, rt);
    if (why.empty()) return PreservedAnalyses::none();
    auto& ore = fam.getResult<OptimizationRemarkEmitterAnalysis>(f);
    ore.emit([&] {
      return OptimizationRemarkMissed(kPassName, "Stage", DiagnosticLocation(f.getSubprogram()),
                                      &f.getEntryBlock())
             << stage.name << ": " << demangled(f.getName()) << ": " << why;
    });
    return PreservedAnalyses::all();
  }
};

}  // namespace

bool addStagePass(StringRef name, FunctionPassManager& fpm) {
  for (const NamedStage& s : namedStages()) {
    if (name != s.name) continue;
    fpm.addPass(StagePass(s));
    return true;
  }
  return false;
}

}  // namespace vekpass
