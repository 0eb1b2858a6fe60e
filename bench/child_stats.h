// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// How a measuring child process of vek-bench hands its figures back: one
// line per measurement on standard output, "key samples median p10 p90 min
// max", or "key failed message".
#ifndef VEK_BENCH_CHILD_STATS_H
#define VEK_BENCH_CHILD_STATS_H

#include <map>
#include <string>

#include "timing.h"

namespace vekbench {

struct ChildStats {
  std::map<std::string, Stats> stats;
  std::map<std::string, std::string> failures;  // why a measurement failed there
};

void printStats(const std::string& key, const Stats& s);
void printFailure(const std::string& key, std::string why);
// Throws BenchError naming `who` for a line it cannot read.
ChildStats parseChildStats(const std::string& output, const std::string& who);

}  // namespace vekbench

#endif  // VEK_BENCH_CHILD_STATS_H
