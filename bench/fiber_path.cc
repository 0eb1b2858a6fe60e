// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fiber_path.h"

#include <cstdio>
#include <vector>

#include "child.h"
#include "child_stats.h"
#include "kernel_cases.h"
#include "vek_side.h"

namespace vekbench {

// Runs the kernel cases in a child process and reads their figures back. The child's side prints a
// line per case and goes on after a BenchError; the parent's side starts an executable with
// --fibers-child, parses those lines and returns them by key. Both sides take the cases from
// kernelCases, so the keys agree.
int fibersChild(bool quick, const std::set<std::string>& only) {
  bool failed = false;
  try {
    std::unique_ptr<Side> emu = makeVekSide();
    for (const KernelCase& k : kernelCases(makePlans(quick))) {
      if (!only.empty() && !only.count(k.workload)) continue;
      try {
        printStats(k.key, k.run(*emu));
      } catch (const BenchError& e) {
        printFailure(k.key, e.what());
        failed = true;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vek-bench (VEK_EMU_FIBERS=1): %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}

namespace {

FiberPath childPath(const std::string& exe, const std::vector<std::pair<std::string, std::string>>& env,
                    const std::string& what, bool quick, const std::set<std::string>& only) {
  std::set<std::string> workloads;
  // Only the workload names are read here, so the quick plans serve for either setting.
  for (const KernelCase& k : kernelCases(makePlans(true)))
    if (only.empty() || only.count(k.workload)) workloads.insert(k.workload);
  FiberPath out;
  // With --only module, say, no kernel case is left and no child is started.
  if (workloads.empty()) return out;
  std::vector<std::string> argv = {exe, "--fibers-child"};
  if (quick) argv.push_back("--quick");
  std::string list;
  for (const std::string& w : workloads) list += (list.empty() ? "" : ",") + w;
  argv.push_back("--only");
  argv.push_back(list);
  const ChildResult r = runChild(argv, env, "", 900);
  // Parsed before the status is looked at: the child exits with 1 when any case failed, and its
  // other figures are still wanted.
  const ChildStats got = parseChildStats(r.output, "the run " + what);
  out.stats = got.stats;
  out.failures = got.failures;
  // A crash or a failure outside the cases (no runtime, say).
  if (r.status != 0 && out.failures.empty()) throw BenchError("the run " + what + " failed: " + r.describe());
  return out;
}

}  // namespace

FiberPath fiberPath(bool quick, const std::set<std::string>& only) {
  return childPath(selfPath(), {{"VEK_EMU_FIBERS", "1"}}, "with VEK_EMU_FIBERS=1", quick, only);
}

FiberPath uncheckedPath(const std::string& exe, bool quick, const std::set<std::string>& only) {
  return childPath(exe, {}, "without checks", quick, only);
}

}  // namespace vekbench
