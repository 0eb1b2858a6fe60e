// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block pass as a plugin: clang runs it at the start of its pipeline
// (-fpass-plugin) and its checks at the end of the optimiser; opt runs it,
// or any one stage, by name (-load-pass-plugin, -passes=vek-block).
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "pipeline.h"
#include "stage_passes.h"

using namespace llvm;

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
