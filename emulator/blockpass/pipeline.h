// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block pass's module passes and its stages by name (pipeline.cc holds
// their order; plugin.cc hands them to clang and opt).
#ifndef VEK_EMU_BLOCKPASS_PIPELINE_H
#define VEK_EMU_BLOCKPASS_PIPELINE_H

#include <string>
#include <vector>

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "runtime_calls.h"

namespace vekpass {

// vek-block, at the start of clang's pipeline: every kernel's block function,
// or why it stays on fibers.
struct BlockPass : llvm::PassInfoMixin<BlockPass> {
  explicit BlockPass(bool fibers = false) : fibers(fibers) {}
  bool fibers;
  llvm::PreservedAnalyses run(llvm::Module& m, llvm::ModuleAnalysisManager&);
};

// vek-checks, at the end of the optimiser: checks compiled into the
// optimised device code, then static shared memory moved into the block's
// frame.
struct DeviceChecks : llvm::PassInfoMixin<DeviceChecks> {
  llvm::PreservedAnalyses run(llvm::Module& m, llvm::ModuleAnalysisManager&);
};

// vek-shared-layout and vek-shared-frame: the two halves of the shared
// frame alone.
struct SharedLayout : llvm::PassInfoMixin<SharedLayout> {
  llvm::PreservedAnalyses run(llvm::Module& m, llvm::ModuleAnalysisManager&);
};
struct SharedFrame : llvm::PassInfoMixin<SharedFrame> {
  llvm::PreservedAnalyses run(llvm::Module& m, llvm::ModuleAnalysisManager&);
};

// A stage on one function: empty when done, else why it left f unchanged.
using StageFn = std::string (*)(llvm::Function&, Runtime&);
struct NamedStage {
  const char* name;
  StageFn run;
};
// Every stage runnable alone (opt -passes=vek-...), in pipeline order.
const std::vector<NamedStage>& namedStages();

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_PIPELINE_H
