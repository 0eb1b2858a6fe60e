// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Small helpers shared by the vekcc tests: running commands, files, fds.
#ifndef VEK_EMU_TESTS_COMPILER_TEST_UTIL_H
#define VEK_EMU_TESTS_COMPILER_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

struct Result {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out, err;
};

// Runs argv (no shell) with stdout and stderr captured.
Result runCommand(const std::vector<std::string>& argv);

std::string readText(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool exists(const std::string& path);
// Files in `dir` whose name contains `part`.
std::vector<std::string> filesContaining(const std::string& dir, const std::string& part);
// A fresh empty directory under the test's scratch root.
std::string scratchDir(const std::string& name);
int openFdCount();
// True while a process whose command line (arguments joined by blanks) contains `text` exists.
bool processRunning(const std::string& text);

}  // namespace vektest

#endif  // VEK_EMU_TESTS_COMPILER_TEST_UTIL_H
