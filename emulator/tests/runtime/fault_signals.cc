// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fault_signals.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/reporters/catch_reporter_event_listener.hpp>
#include <catch2/reporters/catch_reporter_registrars.hpp>

#include "vek/vek_runtime.h"

namespace vektest {

namespace {

constexpr int kSignals[6] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
struct sigaction gRuntime[6];
bool gRecorded = false;

// Before Catch2 first takes the signals: the runtime installs its handlers
// at its first call, and they are recorded here.
class RecordRuntimeSignals : public Catch::EventListenerBase {
 public:
  using Catch::EventListenerBase::EventListenerBase;
  void testRunStarting(const Catch::TestRunInfo&) override {
    int n = 0;
    if (vekGetDeviceCount(&n) != vekSuccess) return;
    for (int i = 0; i < 6; ++i) sigaction(kSignals[i], nullptr, &gRuntime[i]);
    gRecorded = true;
  }
};

}  // namespace

CATCH_REGISTER_LISTENER(RecordRuntimeSignals)

RuntimeFaultSignals::RuntimeFaultSignals() {
  REQUIRE(gRecorded);
  for (int i = 0; i < 6; ++i) sigaction(kSignals[i], &gRuntime[i], &saved_[i]);
}

RuntimeFaultSignals::~RuntimeFaultSignals() {
  for (int i = 0; i < 6; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
}

}  // namespace vektest
