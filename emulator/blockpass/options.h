// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block pass's settings, as LLVM command-line options: clang takes them
// with -mllvm (once the plugin is loaded with -Xclang -load), opt directly.
#ifndef VEK_EMU_BLOCKPASS_OPTIONS_H
#define VEK_EMU_BLOCKPASS_OPTIONS_H

#include "llvm/Support/CommandLine.h"

namespace vekpass {

// Every kernel stays on fibers (vekcc --vekcc-fibers).
extern llvm::cl::opt<bool> optFibers;

// No checks compiled into device code (vekcc --vekcc-no-check).
extern llvm::cl::opt<bool> optNoCheck;

// For the pass's own developers: clones printed on stderr.
// Regions of barrier kernels as the arms of a switch in one item loop, as
// for shapes the loop per region cannot take.
extern llvm::cl::opt<bool> optSwitchRegions;

enum class Dump { None, Unverified, BeforeLoops };
extern llvm::cl::opt<Dump> optDump;

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_OPTIONS_H
