// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Spin-then-sleep waiting. A hand-off between the host and the runtime's
// threads costs a few hundred nanoseconds when the other side is spinning and
// one futex wake when it sleeps.
#ifndef VEK_EMU_SRC_CORE_SYNC_H
#define VEK_EMU_SRC_CORE_SYNC_H

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace vekemu {

int64_t monotonicNs();

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected);
void futexWake(std::atomic<uint32_t>* word, int count);

// A condition that waiters poll: they spin for a while, then sleep on a
// futex until notify(). The condition itself lives with the caller.
class SpinFutexCondition {
 public:
  // Makes waiters re-check their condition; call after changing it.
  void notify(int count = 0x7fffffff) {
    gen_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) futexWake(&gen_, count);
  }

  static constexpr int64_t kHardSpinNs = 20 * 1000;

  template <typename Pred>
  void wait(Pred done, int64_t spinNs) {
    if (done()) return;
    // Spin hard for a short while (a hand-off from a busy peer arrives within
    // microseconds), then yield the CPU between polls so that an
    // oversubscribed machine keeps running the threads that do the work.
    const int64_t start = monotonicNs();
    const int64_t hard = start + kHardSpinNs, until = start + spinNs;
    for (;;) {
      for (int i = 0; i < 32; ++i) {
        cpuRelax();
        if (done()) return;
      }
      const int64_t now = monotonicNs();
      if (now > until) break;
      if (now > hard) sched_yield();
    }
    for (;;) {
      const uint32_t g = gen_.load(std::memory_order_seq_cst);
      if (done()) return;
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (!done()) futexWait(&gen_, g);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

 private:
  std::atomic<uint32_t> gen_{0};
  std::atomic<uint32_t> sleepers_{0};
};

// For short critical sections shared by the host and a runtime thread (a
// stream's queue). It spins first, since the holder leaves within
// nanoseconds, then sleeps on a futex, so that a holder preempted on an
// oversubscribed machine does not leave the waiter spinning through its time
// slice (bench/README.md has the measurements).
// State: 0 free, 1 held, 2 held and a waiter may sleep.
class SpinFutexMutex {
 public:
  static constexpr int kSpins = 128;
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      // Read before writing: a failed exchange would take the line from the holder.
      uint32_t free = 0;
      if (state_.load(std::memory_order_relaxed) == 0 &&
          state_.compare_exchange_weak(free, 1, std::memory_order_acquire))
        return;
      cpuRelax();
    }
    while (state_.exchange(2, std::memory_order_acquire) != 0) futexWait(&state_, 2);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) futexWake(&state_, 1);
  }

 private:
  std::atomic<uint32_t> state_{0};
};

// How long each side spins before it sleeps.
constexpr int64_t kHostSpinNs = 100 * 1000;
constexpr int64_t kServerSpinNs = 100 * 1000;
constexpr int64_t kWorkerSpinNs = 100 * 1000;

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_SYNC_H
