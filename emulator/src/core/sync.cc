// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace vekemu {

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
// Until when spinners give way early (monotonicNs), after one of them found
// it had been descheduled.
std::atomic<int64_t> gBusyUntil{0};
constexpr int64_t kBusyForNs = 50 * 1000 * 1000;
}  // namespace

bool machineBusy(int64_t now) {
  return now < gBusyUntil.load(std::memory_order_relaxed);
}

void noteMachineBusy(int64_t now) {
  // Read first: while the machine stays busy many spinners report it.
  if (gBusyUntil.load(std::memory_order_relaxed) < now + kBusyForNs / 2)
    gBusyUntil.store(now + kBusyForNs, std::memory_order_relaxed);
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace vekemu
