// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// How the pass says why a kernel stays on fibers: the remarks' name, the
// outcome per kernel, and how reasons name places and kernels.
#ifndef VEK_EMU_BLOCKPASS_REASONS_H
#define VEK_EMU_BLOCKPASS_REASONS_H

#include <string>

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/DebugLoc.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instruction.h"

namespace vekpass {

// The name remarks carry (-Rpass=vek-block, -Rpass-missed=vek-block).
constexpr const char* kPassName = "vek-block";

// Why a kernel stays on fibers; empty when it got a block function. `at`
// is where the reason arose, for the remark, when known.
struct Outcome {
  llvm::Function* block = nullptr;
  std::string reason;
  llvm::DebugLoc at;
};

// " at file:line" for an instruction with a debug location in a compile
// with debug information, else "". Locations kept for remarks alone do not
// count, so the reason is the same whether remarks are asked for or not.
std::string where(const llvm::Instruction* i);
// The same, but for code inlined from the runtime's headers (threadIdx and
// friends) the line of the kernel that uses it.
std::string whereInKernel(const llvm::Instruction* i);
std::string demangled(llvm::StringRef name);
// Line 0 of f: for code the pass adds, which belongs to no source line.
llvm::DebugLoc line0(llvm::Function& f);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_REASONS_H
