// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-lock-bench: the lock that guards a stream's queue (sync.h, spin then
// futex) against std::mutex and a lock that only spins, in the two patterns the runtime
// has: a host thread handing operations to a server thread, and several
// threads on a few CPUs (the oversubscribed machine). Run it under taskset
// to choose the CPUs:
//   taskset -c 0,1 vek-lock-bench      taskset -c 0-14 vek-lock-bench
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// The queue lock as it was: spins until the holder lets go, never sleeps.
class SpinOnlyLock {
 public:
  void lock() {
    for (;;) {
      if (!locked_.exchange(true, std::memory_order_acquire)) return;
      while (locked_.load(std::memory_order_relaxed)) vekemu::cpuRelax();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Outcome {
  double nsPerOp = 0;
  double worstWaitUs = 0;  // longest single lock() call
};

// One producer pushes `items` operations, one consumer pops them; both take
// the lock per operation, as Stream::enqueue and Stream::serve do.
template <typename Lock>
Outcome handOff(int items) {
  Lock lock;
  std::deque<int> queue;
  std::atomic<int> pushed{0};
  std::atomic<int64_t> worstNs{0};
  auto timedLock = [&] {
    const auto t0 = Clock::now();
    lock.lock();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    int64_t w = worstNs.load(std::memory_order_relaxed);
    while (ns > w && !worstNs.compare_exchange_weak(w, ns)) {
    }
  };
  const auto start = Clock::now();
  std::thread consumer([&] {
    int taken = 0;
    while (taken < items) {
      if (pushed.load(std::memory_order_acquire) == taken) {
        sched_yield();
        continue;
      }
      timedLock();
      queue.pop_front();
      lock.unlock();
      ++taken;
    }
  });
  for (int i = 0; i < items; ++i) {
    timedLock();
    queue.push_back(i);
    lock.unlock();
    pushed.fetch_add(1, std::memory_order_release);
  }
  consumer.join();
  return {seconds(Clock::now() - start) * 1e9 / items, worstNs.load() / 1e3};
}

// `threads` threads each take the lock `rounds` times around a short
// critical section, with a little work outside it.
template <typename Lock>
Outcome contention(int threads, int rounds) {
  Lock lock;
  std::deque<int> queue;
  std::atomic<int64_t> worstNs{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      int64_t worst = 0;
      volatile int sink = 0;
      for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        lock.lock();
        worst = std::max<int64_t>(
            worst, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        queue.push_back(r);
        queue.pop_front();
        lock.unlock();
        for (int i = 0; i < 50; ++i) sink = sink + i;
      }
      int64_t w = worstNs.load();
      while (worst > w && !worstNs.compare_exchange_weak(w, worst)) {
      }
    });
  }
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  for (auto& t : pool) t.join();
  return {seconds(Clock::now() - start) * 1e9 / (static_cast<double>(threads) * rounds),
          worstNs.load() / 1e3};
}

// Median of five runs by time per operation, with the worst wait seen in any.
template <typename F>
Outcome repeat(F f) {
  std::vector<Outcome> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(f());
  double worst = 0;
  for (const auto& r : runs) worst = std::max(worst, r.worstWaitUs);
  std::sort(runs.begin(), runs.end(),
            [](const Outcome& a, const Outcome& b) { return a.nsPerOp < b.nsPerOp; });
  return {runs[2].nsPerOp, worst};
}

template <typename Lock>
void row(const char* name) {
  const Outcome h = repeat([] { return handOff<Lock>(200000); });
  std::printf("| %s | %.0f ns (worst wait %.0f µs)", name, h.nsPerOp, h.worstWaitUs);
  for (int threads : {2, 4, 16}) {
    const Outcome c = repeat([&] { return contention<Lock>(threads, 400000 / threads); });
    std::printf(" | %.0f ns (%.0f µs)", c.nsPerOp, c.worstWaitUs);
  }
  std::printf(" |\n");
}

}  // namespace

int main() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::printf("CPUs: %d\n\n", CPU_COUNT(&set));
  std::printf(
      "| lock | host to server hand-off, per item | 2 threads, per lock | 4 threads | 16 threads |\n");
  std::printf("|---|---|---|---|---|\n");
  row<SpinOnlyLock>("spin only (the old spin lock)");
  row<std::mutex>("std::mutex");
  row<vekemu::SpinFutexMutex>("spin, then futex (SpinFutexMutex)");
  return 0;
}
