// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Which way a kernel ran, read from the runtime's launch log
// (VEK_EMU_DEBUG=launch, set by main.cc): "block function" or
// "fibers: <reason>", and the way this build and its settings should take.
#ifndef VEK_EMU_TESTS_BLOCKPATH_LAUNCH_LOG_H
#define VEK_EMU_TESTS_BLOCKPATH_LAUNCH_LOG_H

#include <cstdio>
#include <string>

#include "fault_signals.h"
#include "test_util.h"
#include "vek/vek_runtime.h"

namespace blockpath {

using vektest::StderrCapture;

// One launch on the null stream, synchronised, with what the runtime said.
struct Launched {
  vekError_t launch = vekErrorUnknown;
  vekError_t sync = vekErrorUnknown;
  std::string log;  // standard error of the launch and the synchronise
};

template <typename... P, typename... A>
Launched launchLogged(void (*kernel)(P...), dim3 grid, dim3 block, size_t shared, A&&... args) {
  Launched l;
  const vektest::RuntimeFaultSignals faultsToRuntime;  // kernels that fault end just their launch
  StderrCapture cap;
  l.launch = vekLaunchKernelGGL(kernel, grid, block, static_cast<uint32_t>(shared), nullptr,
                                std::forward<A>(args)...);
  l.sync = vekDeviceSynchronize();
  l.log = cap.text();
  return l;
}

// The way the launch log gives for the last launch of a kernel whose
// (mangled) name contains `kernel`; empty when none was logged.
std::string loggedPath(const std::string& log, const std::string& kernel);

// True when this program's kernels went through vekcc's block pass without
// --vekcc-fibers: kernels get block functions or name their reason.
bool compiledWithBlockFunctions();

// The way a kernel with uniform barriers takes in this program and process.
std::string uniformPath();

// The reason a kernel that must fall back gives when compiled without
// block functions, or empty when compiledWithBlockFunctions().
std::string reasonWithoutBlockFunctions();

bool contains(const std::string& s, const std::string& part);
bool containsNoCase(const std::string& s, const std::string& part);

using vektest::faultActive;

}  // namespace blockpath

#endif  // VEK_EMU_TESTS_BLOCKPATH_LAUNCH_LOG_H
