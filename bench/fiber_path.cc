// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fiber_path.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "child.h"
#include "kernel_cases.h"
#include "vek_side.h"

namespace vekbench {

int fibersChild(bool quick, const std::set<std::string>& only) {
  bool failed = false;
  try {
    std::unique_ptr<Side> emu = makeVekSide();
    for (const KernelCase& k : kernelCases(makePlans(quick))) {
      if (!only.empty() && !only.count(k.workload)) continue;
      try {
        const Stats s = k.run(*emu);
        std::printf("%s %d %.17g %.17g %.17g %.17g %.17g\n", k.key.c_str(), s.samples, s.median, s.p10, s.p90,
                    s.min, s.max);
      } catch (const BenchError& e) {
        std::string why = e.what();
        for (char& c : why)
          if (c == '\n') c = ' ';
        std::printf("%s failed %s\n", k.key.c_str(), why.c_str());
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

FiberPath childPath(const std::string& exe, const std::vector<std::pair<std::string, std::string>>& env, const std::string& what,
                    bool quick, const std::set<std::string>& only) {
  std::set<std::string> workloads;
  for (const KernelCase& k : kernelCases(makePlans(true)))
    if (only.empty() || only.count(k.workload)) workloads.insert(k.workload);
  FiberPath out;
  if (workloads.empty()) return out;
  std::vector<std::string> argv = {exe, "--fibers-child"};
  if (quick) argv.push_back("--quick");
  std::string list;
  for (const std::string& w : workloads) list += (list.empty() ? "" : ",") + w;
  argv.push_back("--only");
  argv.push_back(list);
  const ChildResult r = runChild(argv, env, "", 900);
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key, first;
    fields >> key >> first;
    if (first == "failed") {
      std::getline(fields >> std::ws, out.failures[key]);
      continue;
    }
    Stats s;
    std::istringstream values(line.substr(key.size()));
    if (!(values >> s.samples >> s.median >> s.p10 >> s.p90 >> s.min >> s.max))
      throw BenchError("the run " + what + " printed unreadable results: " + r.output);
    out.stats[key] = s;
  }
  // A crash or a failure outside the cases (no runtime, say).
  if (r.status != 0 && out.failures.empty())
    throw BenchError("the run " + what + " failed: " + r.describe());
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
