// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block pass's stages as function passes of their own, by the names
// pipeline.cc gives them (vek-legality, vek-uniformity, vek-regions, ...).
// The item-loop stages expect a kernel's canonical clone (callees inlined, as the block pass
// makes it); a stage that cannot run says why in a missed remark.
#ifndef VEK_EMU_BLOCKPASS_STAGE_PASSES_H
#define VEK_EMU_BLOCKPASS_STAGE_PASSES_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/PassManager.h"

namespace vekpass {

// Adds the stage called `name` to fpm; false when no stage has that name.
bool addStagePass(llvm::StringRef name, llvm::FunctionPassManager& fpm);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_STAGE_PASSES_H
