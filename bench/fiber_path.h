// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The emulator's kernel cases in a child process, read back: on the fiber
// path (vek-bench itself with VEK_EMU_FIBERS=1), and without the checks
// compiled into device code (vek-bench-unchecked, its twin built so).
#ifndef VEK_BENCH_FIBER_PATH_H
#define VEK_BENCH_FIBER_PATH_H

#include <map>
#include <set>
#include <string>

#include "timing.h"

namespace vekbench {

struct FiberPath {
  std::map<std::string, Stats> stats;
  std::map<std::string, std::string> failures;  // why a case failed there
};

// The child's side (run with VEK_EMU_FIBERS=1): measures the emulator's
// kernel cases and prints one line per case, "key samples median p10 p90 min
// max", or "key failed message" for a wrong result or a failed call.
// `only` empty: every kernel case.
int fibersChild(bool quick, const std::set<std::string>& only);

// The selected kernel cases in a child process on the fiber path; its
// results are verified there, and a wrong one fails this run too.
FiberPath fiberPath(bool quick, const std::set<std::string>& only);

// The same, run by `exe` (vek-bench-unchecked) with the environment as it is.
FiberPath uncheckedPath(const std::string& exe, bool quick, const std::set<std::string>& only);

}  // namespace vekbench

#endif  // VEK_BENCH_FIBER_PATH_H
