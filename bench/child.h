// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runs a program as a child process and times it from spawn to exit.
#ifndef VEK_BENCH_CHILD_H
#define VEK_BENCH_CHILD_H

#include <string>
#include <utility>
#include <vector>

namespace vekbench {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal number
  bool timedOut = false;
  double seconds = 0;            // wall time from spawn to exit
  std::string output;            // standard output
  std::string errors;            // standard error
  std::string describe() const;  // status and the end of standard error, for messages
};

// `env` entries are set (or replaced) on top of this process's environment;
// `cwd` empty keeps the working directory.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                     double timeoutSeconds = 120);

// This program's own path (for re-running itself in a child).
std::string selfPath();

}  // namespace vekbench

#endif  // VEK_BENCH_CHILD_H
