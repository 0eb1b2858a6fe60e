// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The kernel workloads as cases that any runtime side runs, by key, so that
// the fiber-path child measures exactly what the main run does.
#ifndef VEK_BENCH_KERNEL_CASES_H
#define VEK_BENCH_KERNEL_CASES_H

#include <functional>
#include <string>
#include <vector>

#include "plans.h"
#include "workloads.h"

namespace vekbench {

inline constexpr unsigned kBlockSizes[] = {128, 256};  // of reverse and reduce

// The kernel measurements that run on both of the emulator's paths, by key.
struct KernelCase {
  std::string workload;  // its name for --only
  std::string key;       // e.g. "reverse.128"
  std::function<Stats(Side&)> run;
};

std::vector<KernelCase> kernelCases(const Plans& p);

}  // namespace vekbench

#endif  // VEK_BENCH_KERNEL_CASES_H
