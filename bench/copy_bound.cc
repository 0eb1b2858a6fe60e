// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "copy_bound.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vekbench {
namespace {

// Times a memcpy split among pinned threads. copyBound reads the affinity mask, starts a helper
// for each share but the first, and runs every repetition as a round: it clears `finished`, bumps
// `round`, copies share 0 itself and waits until the helpers have counted themselves in. The
// caller's own affinity is put back at the end. If the mask cannot be read, the CPU list is empty
// and one unpinned thread does the copy.
std::vector<int> cpusOfMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Waits for `word` to leave `seen`; spins, then yields (the helpers are
// pinned, so a yield gives the CPU to whoever else the machine runs).
template <typename T>
T awaitChange(const std::atomic<T>& word, T seen) {
  for (int i = 0;; ++i) {
    const T now = word.load(std::memory_order_acquire);
    if (now != seen) return now;
    if (i > 2000) std::this_thread::yield();
  }
}

}  // namespace

unsigned usableCpus() {
  const size_t n = cpusOfMask().size();
  return n ? static_cast<unsigned>(n) : std::max(1u, std::thread::hardware_concurrency());
}

Stats copyBound(const Plan& plan, size_t bytes, unsigned threads) {
  const std::vector<int> cpus = cpusOfMask();
  threads = std::max(1u, std::min<unsigned>(threads, cpus.empty() ? 1 : static_cast<unsigned>(cpus.size())));
  // new char[] leaves the memory unwritten, so the memsets below decide which thread touches a
  // page first.
  std::unique_ptr<char[]> src(new char[bytes]), dst(new char[bytes]);
  // Shares of whole cache lines.
  auto share = [&](unsigned i) { return bytes / 64 * i / threads * 64; };
  // The last share also takes the bytes past the last whole line: 1000 bytes for 2 threads are 15
  // lines, split at 7 * 64 = 448, and the second share runs to 1000.
  auto end = [&](unsigned i) { return i + 1 == threads ? bytes : share(i + 1); };
  auto copy = [&](unsigned i) { std::memcpy(dst.get() + share(i), src.get() + share(i), end(i) - share(i)); };

  std::atomic<unsigned> round{0}, finished{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i)
    helpers.emplace_back([&, i] {
      pinTo(cpus[i]);
      // First touch by the thread that copies the share.
      std::memset(src.get() + share(i), 1, end(i) - share(i));
      std::memset(dst.get() + share(i), 0, end(i) - share(i));
      finished.fetch_add(1, std::memory_order_acq_rel);
      for (unsigned seen = 0;;) {
        seen = awaitChange(round, seen);
        if (quit.load(std::memory_order_acquire)) return;
        copy(i);
        finished.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  cpu_set_t saved;
  // Read before pinTo narrows the mask, or there would be nothing to restore.
  const bool restore = sched_getaffinity(0, sizeof saved, &saved) == 0;
  if (!cpus.empty()) pinTo(cpus[0]);
  std::memset(src.get(), 1, end(0));
  std::memset(dst.get(), 0, end(0));
  while (finished.load(std::memory_order_acquire) != threads - 1) std::this_thread::yield();

  auto once = [&] {
    // Must precede the bump of `round`: a helper may finish its copy right after the bump, and a
    // later reset would lose its count.
    finished.store(0, std::memory_order_relaxed);
    round.fetch_add(1, std::memory_order_acq_rel);
    copy(0);
    while (finished.load(std::memory_order_acquire) != threads - 1) {
    }
  };
  Stats s = measure(plan, 1, once);
  // Set before the last bump, which wakes the helpers; they test `quit` before copying, so they
  // return and can be joined.
  quit.store(true, std::memory_order_release);
  round.fetch_add(1, std::memory_order_acq_rel);
  for (std::thread& t : helpers) t.join();
  if (restore) pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
  return s;
}

}  // namespace vekbench
