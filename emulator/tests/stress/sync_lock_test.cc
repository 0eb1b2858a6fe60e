// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The stream queue's lock (sync.h): mutual exclusion under contention, and
// waiters that sleep, rather than burn their CPU, while a holder keeps it.
#include <time.h>

#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "core/sync.h"

namespace {

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

TEST_CASE("SpinFutexMutex: threads that contend never share the critical section") {
  vekemu::SpinFutexMutex lock;
  long counter = 0;  // plain: only the lock protects it
  int inside = 0, overlaps = 0;
  std::vector<std::thread> threads;
  const int kThreads = 16, kRounds = 20000;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        lock.lock();
        overlaps += inside++;
        ++counter;
        --inside;
        lock.unlock();
      }
    });
  for (auto& t : threads) t.join();
  CHECK(counter == static_cast<long>(kThreads) * kRounds);
  CHECK(overlaps == 0);
}

TEST_CASE("SpinFutexMutex: waiters sleep while the holder keeps the lock, and all get it after") {
  vekemu::SpinFutexMutex lock;
  lock.lock();
  const int kWaiters = 4;
  std::vector<double> cpu(kWaiters, 0);
  int entered = 0;
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w)
    waiters.emplace_back([&, w] {
      const double before = threadCpuSeconds();
      lock.lock();
      cpu[w] = threadCpuSeconds() - before;
      ++entered;
      lock.unlock();
    });
  // A holder that keeps the lock for half a second (preempted, or slow):
  // spinning waiters would burn about that much CPU each.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  lock.unlock();
  for (auto& t : waiters) t.join();
  CHECK(entered == kWaiters);
  for (int w = 0; w < kWaiters; ++w) {
    CAPTURE(w);
    CHECK(cpu[w] < 0.05);
  }
}
