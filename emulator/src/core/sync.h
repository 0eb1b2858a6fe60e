// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Spin-then-sleep waiting. A hand-off between the host and the runtime's
// threads costs a few hundred nanoseconds when the other side is spinning and
// one futex wake when it sleeps.
#ifndef VEK_EMU_SRC_CORE_SYNC_H
#define VEK_EMU_SRC_CORE_SYNC_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vekemu {

int64_t monotonicNs();

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Asks for the line at `p` ahead of a store (x86: PREFETCHW), so the store
// later finds it owned instead of waiting for the other cores' copies to go.
inline void prefetchForWrite(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected);
void futexWake(std::atomic<uint32_t>* word, int count);

// Where a thread of a hand-off runs, published for the other side: two
// threads on one CPU cannot meet by spinning, so a waiter whose peer shares
// its CPU yields at once.
class CpuSlot {
 public:
  // Stores the calling thread's CPU; writes only when it changed, so the
  // line stays shared with the peer that reads it.
  void publish() {
    const int c = sched_getcpu();
    if (cpu_.load(std::memory_order_relaxed) != c) cpu_.store(c, std::memory_order_relaxed);
  }
  int get() const { return cpu_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> cpu_{-1};
};

// Spinning pays only while both sides of a hand-off have a CPU. A spinner
// that finds it was descheduled for a while (the machine has more runnable
// threads than CPUs) says so here, and while such reports keep coming every
// spinner of the process sleeps after a few microseconds instead of
// spinning and yielding for a hundred (core/busy_gauge.h: the state decays
// when they stop).
bool machineBusy(int64_t now);
void noteMachineBusy(int64_t now);

// A poll loop's pause: the CPU's spin hint for the first kSpins polls, then
// a yield at each one, so that a waiter for a thread that lost its CPU in
// the middle of what it does lets that thread run again.
class BoundedSpin {
 public:
  static constexpr int kSpins = 128;
  void pause() {
    pause([] { sched_yield(); });
  }
  template <typename Yield>
  void pause(Yield yield) {
    if (spins_ < kSpins) {
      ++spins_;
      cpuRelax();
    } else {
      yield();
    }
  }

 private:
  int spins_ = 0;
};

// A condition that waiters poll: they spin for a while, then sleep on a
// futex until notify(). The condition itself lives with the caller.
class SpinFutexCondition {
 public:
  // Makes waiters re-check their condition; call after changing it. Writes
  // nothing shared unless a waiter sleeps, so a hand-off to a spinning
  // waiter moves no extra cache line.
  void notify(int count = 0x7fffffff) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
      gen_.fetch_add(1, std::memory_order_seq_cst);
      futexWake(&gen_, count);
    }
  }

  static constexpr int64_t kHardSpinNs = 20 * 1000;
  static constexpr int64_t kBusyHardSpinNs = 2 * 1000;
  // A gap this long between two polls means the waiter lost its CPU.
  static constexpr int64_t kPreemptedNs = 200 * 1000;

  // `peer`: where the thread that makes `done` true runs, when known.
  template <typename Pred>
  void wait(Pred done, int64_t spinNs, const CpuSlot* peer = nullptr) {
    if (done()) return;
    // Spin hard for a short while (a hand-off from a busy peer arrives within
    // microseconds), then yield the CPU between polls so that an
    // oversubscribed machine keeps running the threads that do the work.
    int64_t last = monotonicNs();
    // On a busy machine a yield hands the CPU to another process for its
    // whole slice, so the waiter sleeps after a short spin instead: the
    // futex wake brings it back as soon as the hand-off comes.
    const bool busy = machineBusy(last);
    const int64_t hard = last + (busy ? kBusyHardSpinNs : kHardSpinNs);
    const int64_t until = busy ? hard : last + spinNs;
    for (;;) {
      if (peer && peer->get() == sched_getcpu()) {
        sched_yield();
        if (done()) return;
      } else {
        for (int i = 0; i < 32; ++i) {
          cpuRelax();
          if (done()) return;
        }
      }
      const int64_t now = monotonicNs();
      if (now - last > kPreemptedNs) noteMachineBusy(now);
      last = now;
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

// For short critical sections shared by the host and a runtime thread (an
// event's completion). It spins first, since the holder leaves within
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
