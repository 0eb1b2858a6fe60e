// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block pass's command-line options.
#include "options.h"

using namespace llvm;

namespace vekpass {

// Defines the pass's settings as global objects that register themselves with LLVM's option parser
// when constructed, each starting in its off state.
cl::opt<bool> optFibers("vek-fibers", cl::init(false),
                        cl::desc("vek block pass: give no kernel a block function (every kernel on fibers)"));

cl::opt<bool> optNoCheck(
    "vek-no-check", cl::init(false),
    cl::desc("vek block pass: compile no access, trap, division or stack checks into device code"));

// Hidden leaves it out of the plain -help listing; it still parses as usual.
cl::opt<bool> optSwitchRegions(
    "vek-switch-regions", cl::init(false), cl::Hidden,
    cl::desc("vek block pass: run every region of a barrier kernel in one item loop"));

// Holds one value, so one kind of dump per run; None has no spelling here and is just the default.
cl::opt<Dump> optDump(
    "vek-block-dump", cl::init(Dump::None), cl::desc("vek block pass: print clones on stderr"),
    cl::values(clEnumValN(Dump::Unverified, "unverified", "block functions that do not verify"),
               clEnumValN(Dump::BeforeLoops, "before-loops", "every clone before its item loops are built")));

}  // namespace vekpass
