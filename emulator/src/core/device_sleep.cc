// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A nanosleep ends some microseconds late (the timer's and the scheduler's
// wake-up latency, 10-16 us here), which alone would double a 10 us sleep.
// So the thread asks for what lies beyond the overshoot it has seen and
// spins through the rest: a sleep shorter than the wake-up latency is a spin
// (as a GPU's sleep is only a hint). Waiting for a CPU after a wake-up or a
// preemption is a run-queue wait, which device time leaves out.
#include "core/device_sleep.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#include "core/device_clock.h"
#include "core/sync.h"

namespace vekemu {

namespace {

constexpr int64_t kShortestNapNs = 1000;
constexpr int64_t kMaxOvershootNs = 1000 * 1000;

struct Napper {
  // Linux stretches every sleep by the thread's timer slack (50 us unless
  // set), which would make short device sleeps several times longer than asked.
  Napper() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }
  int64_t overshootNs = 10 * 1000;  // learnt, a running average
};

thread_local Napper tNapper;

}  // namespace

void deviceSleepNs(int64_t ns) {
  Napper& nap = tNapper;
  const int64_t deadline = deviceNs() + ns;
  for (;;) {
    const int64_t now = deviceNs();
    const int64_t left = deadline - now;
    if (left <= 0) return;
    const int64_t ask = left - nap.overshootNs;
    if (ask < kShortestNapNs) {
      cpuRelax();
      continue;
    }
    timespec ts;
    ts.tv_sec = ask / 1000000000;
    ts.tv_nsec = ask % 1000000000;
    nanosleep(&ts, nullptr);
    const int64_t over = deviceNs() - now - ask;
    nap.overshootNs = std::clamp<int64_t>((7 * nap.overshootNs + over) / 8, 0, kMaxOvershootNs);
  }
}

}  // namespace vekemu
