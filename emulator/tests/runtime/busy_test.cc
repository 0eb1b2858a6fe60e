// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The spinners' view of the machine, from made-up times: the busy state
// that makes them sleep early (BusyGauge) and the bounded spin of a poll
// loop (BoundedSpin, the device clock's reader).
#include <catch2/catch_test_macros.hpp>
#include <cstdint>

#include "core/busy_gauge.h"
#include "core/sync.h"

using vekemu::BoundedSpin;
using vekemu::BusyGauge;

namespace {
constexpr int64_t kMs = 1000 * 1000;
constexpr int64_t kStart = int64_t(1) << 40;  // any monotonic time
}  // namespace

TEST_CASE("A preemption now and then does not make the machine busy", "[busy]") {
  BusyGauge g;
  CHECK_FALSE(g.busy(kStart));
  // One spinner loses its CPU every 40 ms for ten seconds: a quiet machine.
  int busyAt = 0;
  for (int64_t t = kStart; t < kStart + 10000 * kMs; t += 40 * kMs) {
    g.notePreempted(t);
    for (int64_t q = t; q < t + 40 * kMs; q += kMs) busyAt += g.busy(q);
  }
  CHECK(busyAt == 0);
}

TEST_CASE("Preemptions in quick succession make the machine busy, and the state decays once they stop",
          "[busy]") {
  BusyGauge g;
  g.notePreempted(kStart);
  CHECK_FALSE(g.busy(kStart));
  g.notePreempted(kStart + 5 * kMs);
  CHECK(g.busy(kStart + 5 * kMs));
  // Many spinners report for a second; the machine stays busy throughout.
  int64_t t = kStart + 5 * kMs;
  for (; t < kStart + 1000 * kMs; t += kMs / 4) {
    g.notePreempted(t);
    CHECK(g.busy(t + kMs / 8));
  }
  const int64_t last = t - kMs / 4;
  // The level is at its cap: it falls below the busy level after
  // log2(4 / 1.5) half-lives, 28.3 ms, and stays there.
  CHECK(g.busy(last + 28 * kMs));
  for (int64_t q = last + 29 * kMs; q < last + 60 * 1000 * kMs; q += 7 * kMs) {
    if (!g.busy(q)) continue;
    FAIL_CHECK("still busy " << (q - last) / kMs << " ms after the last preemption");
    break;
  }
  // A report that arrives late counts at the newest time, not before it.
  g.notePreempted(last + 100 * kMs);
  g.notePreempted(last + 90 * kMs);
  CHECK(g.busy(last + 100 * kMs));
  CHECK_FALSE(g.busy(last + 100 * kMs + BusyGauge::kHalfLifeNs));
}

TEST_CASE("A poll loop spins a bounded number of times, then yields at every poll", "[busy]") {
  BoundedSpin spin;
  int yields = 0;
  for (int i = 0; i < BoundedSpin::kSpins; ++i) spin.pause([&] { ++yields; });
  CHECK(yields == 0);
  for (int i = 0; i < 10; ++i) spin.pause([&] { ++yields; });
  CHECK(yields == 10);
}
