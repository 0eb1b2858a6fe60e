// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace vekemu {

namespace {

// The kernel's struct sched_attr (glibc has no wrapper for sched_setattr).
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// A runtime thread runs for microseconds at a time and then waits for the
// host or another runtime thread. Asking for a short slice (honoured by
// EEVDF schedulers, Linux 6.6 and later; no privileges needed) lets such a
// thread, once woken, preempt a busy thread of the same priority at once
// instead of at the end of that thread's slice: on an oversubscribed
// machine a hand-off then costs microseconds, not milliseconds
// (emulator/docs/streams.md has the measurements).
constexpr uint64_t kSliceNs = 100 * 1000;

void askForShortSlice() {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.flags = 0;
  attr.runtime = kSliceNs;
  // Older kernels ignore the runtime of a normal thread, or refuse it: either way nothing changes.
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

// Asynchronous signals stay with the program's threads (its sigwait); the
// synchronous ones stay open, so a kernel fault reaches the fault handler
// whatever mask the thread's creator had.
constexpr int kSynchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Restores the creator's mask however the start ends.
class MaskAll {
 public:
  MaskAll() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~MaskAll() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  MaskAll(const MaskAll&) = delete;
  MaskAll& operator=(const MaskAll&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

std::thread startRuntimeThread(std::function<void()> body) {
  // The new thread starts with everything blocked, so no asynchronous
  // signal reaches it before its first instruction.
  const MaskAll masked;
  return std::thread([body = std::move(body)] {
    sigset_t open;
    sigemptyset(&open);
    for (int s : kSynchronous) sigaddset(&open, s);
    pthread_sigmask(SIG_UNBLOCK, &open, nullptr);
    askForShortSlice();
    body();
  });
}

void moveOffCpu(int cpu) {
  cpu_set_t allowed;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return;
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed) || CPU_COUNT(&allowed) < 2) return;
  cpu_set_t away = allowed;
  CPU_CLR(cpu, &away);
  // The kernel migrates the thread before the call returns.
  if (pthread_setaffinity_np(pthread_self(), sizeof away, &away) != 0) return;
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}

bool moveToCpu(int cpu) {
  cpu_set_t allowed;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return false;
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return false;
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  return true;
}

std::vector<int> allowedCpus() {
  std::vector<int> out;
  cpu_set_t allowed;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) out.push_back(c);
  return out;
}

}  // namespace vekemu
