// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>

#include "core/busy_gauge.h"

namespace vekemu {

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
// Constant-initialised and never destroyed: asked on every wait, it must not
// allocate (a spinner may wait while memory has run out) or take a guard,
// and spinners may ask while the process ends.
static_assert(std::is_trivially_destructible_v<BusyGauge>);
BusyGauge gBusyGauge;
BusyGauge& busyGauge() {
  return gBusyGauge;
}
}  // namespace

bool machineBusy(int64_t now) {
  return busyGauge().busy(now);
}

void noteMachineBusy(int64_t now) {
  busyGauge().notePreempted(now);
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace vekemu
