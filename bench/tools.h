// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Workloads that run other programs: the device compiler driver and the
// conformance suite's ModuleTest.
#ifndef VEK_BENCH_TOOLS_H
#define VEK_BENCH_TOOLS_H

#include <string>
#include <vector>

#include "timing.h"

namespace vekbench {

struct CompileStats {
  Stats cold;   // fresh cache and output folder every time
  Stats warm;   // the same command again, nothing changed
  Stats moved;  // the same text in a new folder each time, cache kept
};

// `vekcc --offload-arch=ARCH src.cpp -o out.code --genco` of the hello_world
// source; every produced code object is loaded and run once before timing.
CompileStats vekccGenco(const Plan& coldPlan, const Plan& warmPlan, const std::string& vekcc,
                        const std::string& arch, const std::string& scratch);

struct TestCaseTime {
  std::string name;
  Stats seconds;
  double deliberate = 0;  // seconds the test case waits on purpose
};

struct SuiteStats {
  Stats wall;     // process from start to exit, default reporter
  Stats xmlWall;  // the same with `-r xml -d yes`
  Stats sum;      // sum of the test cases' own durations (XML runs)
  double deliberate = 0;
  std::vector<TestCaseTime> cases;
};

// Runs `moduleTest -r xml -d yes` in its own folder with `devices` emulated
// devices for the test cases' durations, and plain `moduleTest` for the wall
// time: the XML reporter records every passing assertion, which costs
// noticeable time in test cases with millions of them. A failing test case or
// run ends the benchmark.
SuiteStats moduleTestRun(const Plan& plan, const std::string& moduleTest, int devices,
                         const std::string& scratch);

}  // namespace vekbench

#endif  // VEK_BENCH_TOOLS_H
