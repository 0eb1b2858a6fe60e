// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Catch2 puts its own handlers for fatal signals in front around every run
// of a test case, and libvek leaves a program's later handlers in charge:
// kernel faults would end the test program. A test whose kernels fault
// hands those signals to the runtime while it lives.
#ifndef VEK_EMU_TESTS_RUNTIME_FAULT_SIGNALS_H
#define VEK_EMU_TESTS_RUNTIME_FAULT_SIGNALS_H

#include <signal.h>

namespace vektest {

class RuntimeFaultSignals {
 public:
  RuntimeFaultSignals();
  ~RuntimeFaultSignals();
  RuntimeFaultSignals(const RuntimeFaultSignals&) = delete;
  RuntimeFaultSignals& operator=(const RuntimeFaultSignals&) = delete;

 private:
  struct sigaction saved_[6];
};

}  // namespace vektest

#endif  // VEK_EMU_TESTS_RUNTIME_FAULT_SIGNALS_H
