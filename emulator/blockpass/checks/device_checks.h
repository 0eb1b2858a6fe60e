// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The checks compiled into device code: the kernels, their block functions
// and what they call, marked when the pass starts and checked when the
// pipeline ends.
#ifndef VEK_EMU_BLOCKPASS_CHECKS_DEVICE_CHECKS_H
#define VEK_EMU_BLOCKPASS_CHECKS_DEVICE_CHECKS_H

#include <string>
#include <vector>

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

namespace vekpass {

bool checksWanted();  // unless -vek-no-check
void markDeviceCode(const std::vector<llvm::Function*>& roots);
bool isDeviceCode(const llvm::Function& f);
// Checks every memory access of device code (access_checks.cc).
bool addAccessChecks(llvm::Module& m);
// Traps, aborts, asserts and divisions by zero as runtime calls (device_traps.cc).
void addDeviceTraps(llvm::Module& m);
// vek-stack-checks: compares the stack pointer with the work-item's stack
// limit on entry to f, if f has locals or calls (stack_checks.cc).
std::string addStackCheck(llvm::Function& f);
// The same on every function of device code.
void addStackChecks(llvm::Module& m);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_CHECKS_DEVICE_CHECKS_H
