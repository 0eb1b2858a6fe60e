// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The emulated vek runtime as seen by vek-bench (device 0 of the process).
#ifndef VEK_BENCH_VEK_SIDE_H
#define VEK_BENCH_VEK_SIDE_H

#include <memory>
#include <string>

#include "workloads.h"

namespace vekbench {

std::unique_ptr<Side> makeVekSide();
std::string vekDescription();  // device count and device 0's name and architecture
std::string vekArchName();     // architecture of device 0
// How the bench's kernels run, as vekcc compiled them: "benchReverseBlocks: block function; ...".
std::string vekKernelPaths();

// Loads `path`, runs hello_world on 64 floats and checks the copy; throws BenchError otherwise.
void vekCheckCodeObject(const std::string& path);
// vekModuleLoad + vekModuleGetFunction("hello_world") + vekModuleUnload, per cycle.
Stats vekModuleCycle(const Plan& plan, const std::string& path);

}  // namespace vekbench

#endif  // VEK_BENCH_VEK_SIDE_H
