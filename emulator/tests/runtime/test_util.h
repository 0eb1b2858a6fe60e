// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Shared helpers of the runtime tests.
#ifndef VEK_EMU_TESTS_RUNTIME_TEST_UTIL_H
#define VEK_EMU_TESTS_RUNTIME_TEST_UTIL_H

#include <catch2/catch_test_macros.hpp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vek/vek_runtime.h"

namespace Catch {
template <>
struct StringMaker<vekError_t> {
  static std::string convert(vekError_t e) {
    return std::string(vekGetErrorName(e)) + " (" + std::to_string(static_cast<int>(e)) + ")";
  }
};
}  // namespace Catch

#define VEK_REQUIRE(expr) REQUIRE((expr) == vekSuccess)

namespace vektest {

int wallClockRate(int device = 0);

struct ChildResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and standard error
};

// Runs `argv` with `env` added to (or, with an empty value, removed from)
// the environment, and collects its output.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env);

// True when VEK_EMU_FAULT of this process names `fault`.
bool faultActive(const char* fault);

// Everything written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text();  // stops capturing

 private:
  void restore();
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace vektest

#endif  // VEK_EMU_TESTS_RUNTIME_TEST_UTIL_H
