// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The same workloads on PoCL (OpenCL on the host CPU), the reference CPU
// implementation of a GPU-style runtime.
#ifndef VEK_BENCH_POCL_SIDE_H
#define VEK_BENCH_POCL_SIDE_H

#include <memory>
#include <string>

#include "workloads.h"

namespace vekbench {

// Empty, with the reason in `*why`, when this build or this machine has no OpenCL platform.
std::unique_ptr<Side> makePoclSide(std::string* why);
std::string poclDescription();

// clBuildProgram of the hello_world OpenCL source found in PoCL's kernel cache.
Stats poclBuildCached(const Plan& plan);
// clBuildProgram in a fresh process with a fresh, empty POCL_CACHE_DIR per repetition;
// `self` is this program, which runs the build with --pocl-build-child.
Stats poclBuildCold(const Plan& plan, const std::string& self, const std::string& scratch);
// The child's side: builds once, checks the kernel, prints the build's seconds. Exit status.
int poclBuildChild();

}  // namespace vekbench

#endif  // VEK_BENCH_POCL_SIDE_H
