// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Load on the test context's worker-thread results: many threads record at
// once, then one finalisation reports them. A listener watches every
// assertion that finalisation makes, so the test sees exactly which records
// were reported, and how often.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/reporters/catch_reporter_event_listener.hpp>
#include <catch2/reporters/catch_reporter_registrars.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vek_test_context.hh"

namespace {

constexpr int kThreads = 16;
constexpr uint64_t kPerThread = 10000;
constexpr uint64_t kTotal = kThreads * kPerThread;

// Each record names its thread in `file` and its index in `line`, so a
// reported record can be traced back to the one call that made it.
std::string threadFile(int t) {
  return "harness-stress/thread-" + std::to_string(t);
}
uint64_t recordLine(int t, uint64_t i) {
  return static_cast<uint64_t>(t + 1) * 1000000 + i;
}

struct Reported {
  std::string file;
  uint64_t line;
};

std::atomic<bool> gCollecting{false};
std::vector<Reported> gReported;  // filled on the thread that finalises

// Finalising makes two assertions per record; the second ("i.conditionsResult")
// closes the record, so it is counted once per record.
class FinalizeWatcher : public Catch::EventListenerBase {
 public:
  explicit FinalizeWatcher(const Catch::IConfig* config) : EventListenerBase(config) {
    m_preferences.shouldReportAllAssertions = true;
  }
  void assertionEnded(const Catch::AssertionStats& stats) override {
    if (!gCollecting.load() || stats.assertionResult.getExpression() != "i.conditionsResult") return;
    for (const auto& msg : stats.infoMessages) {
      const std::string& m = msg.message;
      size_t f = m.find("File:: "), l = m.find("Line:: ");
      if (f == std::string::npos || l == std::string::npos) continue;
      size_t fEnd = m.find('\n', f);
      gReported.push_back({m.substr(f + 7, fEnd - f - 7), std::stoull(m.substr(l + 7))});
    }
  }
};
CATCH_REGISTER_LISTENER(FinalizeWatcher)

// Lets every worker start recording at the same moment.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Special {
  int thread = -1;
  uint64_t index = 0;
  vekError_t result = vekSuccess;
  bool condition = true;
};

struct FlagWatch {
  bool sawTrue = false;
  bool wentBackToFalse = false;
};

// Records kThreads x kPerThread results at once: successes and 704s, plus one
// special record. Meanwhile another thread samples the error flag, which
// must never go back to false while records are being added.
FlagWatch recordAll(const Special& special) {
  TestContext& ctx = TestContext::get();
  StartGate gate;
  std::atomic<int> running{kThreads};
  FlagWatch watch;
  std::thread watcher([&] {
    while (running.load() > 0) {
      bool flag = ctx.hasErrorOccured();
      if (flag) watch.sawTrue = true;
      if (!flag && watch.sawTrue) watch.wentBackToFalse = true;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      gate.wait();
      for (uint64_t i = 0; i < kPerThread; ++i) {
        HCResult r{recordLine(t, i), threadFile(t),
                   i % 7 == 3 ? vekErrorPeerAccessAlreadyEnabled : vekSuccess,
                   "stressCall(" + std::to_string(t) + ", " + std::to_string(i) + ")", true};
        if (t == special.thread && i == special.index) {
          r.result = special.result;
          r.conditionsResult = special.condition;
        }
        ctx.addResults(std::move(r));
      }
      running.fetch_sub(1);
    });
  }
  gate.open();
  for (auto& w : workers) w.join();
  watcher.join();
  return watch;
}

// Every record reported exactly once, and each thread's records in the order
// that thread made them.
void requireEachReportedOnce() {
  REQUIRE(gReported.size() == kTotal);
  std::vector<std::vector<uint64_t>> perThread(kThreads);
  for (const auto& r : gReported) {
    int t = -1;
    for (int k = 0; k < kThreads; ++k)
      if (r.file == threadFile(k)) t = k;
    REQUIRE(t >= 0);
    perThread[t].push_back(r.line);
  }
  for (int t = 0; t < kThreads; ++t) {
    INFO("thread " << t);
    REQUIRE(perThread[t].size() == kPerThread);
    for (uint64_t i = 0; i < kPerThread; ++i) REQUIRE(perThread[t][i] == recordLine(t, i));
  }
}

void finalizeWatched() {
  gReported.clear();
  gCollecting = true;
  TestContext::get().finalizeResults();
  gCollecting = false;
}

}  // namespace

TEST_CASE("Stress_addResults_AllAccepted", "[stress][context]") {
  FlagWatch watch = recordAll(Special{});
  REQUIRE_FALSE(watch.sawTrue);  // 0 and 704 never set the flag
  REQUIRE_FALSE(TestContext::get().hasErrorOccured());
  finalizeWatched();
  requireEachReportedOnce();
  REQUIRE_FALSE(TestContext::get().hasErrorOccured());

  finalizeWatched();  // the list was emptied: nothing is reported again
  REQUIRE(gReported.empty());
}

TEST_CASE("Stress_addResults_NotSupportedSetsFlag", "[stress][context]") {
  // 801 sets the flag when recorded, but finalising accepts it and clears it.
  FlagWatch watch = recordAll(Special{11, 5000, vekErrorNotSupported, true});
  REQUIRE_FALSE(watch.wentBackToFalse);
  REQUIRE(TestContext::get().hasErrorOccured());
  finalizeWatched();
  requireEachReportedOnce();
  REQUIRE_FALSE(TestContext::get().hasErrorOccured());
}

// The next two must fail inside finalisation, at the one bad record; CTest
// runs them through vek-fault-check, which reads the report to make sure it
// is that record's assertion that failed, and that the run ended normally
// (records left in the list would abort the process at exit).
TEST_CASE("Stress_addResults_RejectedResult", "[.rejected][stress][context]") {
  FlagWatch watch = recordAll(Special{7, 4321, vekErrorInvalidValue, true});
  REQUIRE_FALSE(watch.wentBackToFalse);
  REQUIRE(TestContext::get().hasErrorOccured());
  finalizeWatched();
}

TEST_CASE("Stress_addResults_FalseCondition", "[.rejected][stress][context]") {
  FlagWatch watch = recordAll(Special{15, 9999, vekSuccess, false});
  REQUIRE_FALSE(watch.wentBackToFalse);
  REQUIRE(TestContext::get().hasErrorOccured());
  finalizeWatched();
}
