// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The discovery compile's launch bounds, as vekcc reads them.
#ifndef VEK_EMU_BLOCKPASS_LAUNCH_BOUNDS_H
#define VEK_EMU_BLOCKPASS_LAUNCH_BOUNDS_H

#include "llvm/IR/Module.h"

namespace vekpass {

void applyLaunchBounds(llvm::Module& m);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_LAUNCH_BOUNDS_H
