// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "child.h"

#include <filesystem>

#include "vek_process.h"

namespace vekbench {

// Runs a command with both output streams captured and a time limit, and condenses the outcome
// into a ChildResult, whose describe() puts the timeout or status first and then at most the last
// 2000 bytes of standard error.
std::string ChildResult::describe() const {
  std::string s = timedOut ? "timed out" : "exit status " + std::to_string(status);
  std::string tail = errors.size() > 2000 ? "..." + errors.substr(errors.size() - 2000) : errors;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  if (!tail.empty()) s += "; stderr: " + tail;
  return s;
}

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                     double timeoutSeconds) {
  vekproc::Command c;
  c.argv = argv;
  for (const auto& kv : env) c.env.emplace_back(kv.first, kv.second);
  c.workdir = cwd;
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::capture();
  // A child that hangs must not hang the benchmark.
  const vekproc::Result p = vekproc::run(c, timeoutSeconds);
  ChildResult r;
  r.status = p.status();
  r.timedOut = p.timedOut;
  r.seconds = p.seconds;
  r.output = p.out;
  // A process that never started has no standard error, so the launcher's own error text goes here
  // and describe() still has a reason to show.
  r.errors = p.started ? p.err : p.error;
  return r;
}

std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace vekbench
