// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Whether the machine has more runnable threads than CPUs, as the process's
// spinners find it: each one that comes back from a long gap between two
// polls (it lost its CPU) adds one to a level that halves every
// kHalfLifeNs. The machine counts as busy while the level is at least
// kBusyLevel, so it takes a second preemption within a half-life to set
// it (one now and then happens on any machine), and it clears on its own
// within about 1.4 half-lives once the preemptions stop. Times are the
// caller's (monotonicNs), so the logic is tested without a clock.
#ifndef VEK_EMU_SRC_CORE_BUSY_GAUGE_H
#define VEK_EMU_SRC_CORE_BUSY_GAUGE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace vekemu {

class BusyGauge {
 public:
  static constexpr int64_t kHalfLifeNs = 20 * 1000 * 1000;
  static constexpr double kBusyLevel = 1.5;
  static constexpr double kMaxLevel = 4.0;

  // One relaxed load: asked at the start of every wait.
  bool busy(int64_t now) const { return now < until_.load(std::memory_order_relaxed); }

  // Rare (a spinner that lost its CPU for a while), so a lock will do.
  void notePreempted(int64_t now) {
    std::lock_guard<std::mutex> lock(mu_);
    // Reports may arrive out of order by a little: an older one adds at
    // the newest time seen.
    now = std::max(now, at_);
    level_ = std::min(kMaxLevel, decayed(now) + 1.0);
    at_ = now;
    // The level falls below kBusyLevel this long after `now`.
    const int64_t until = level_ >= kBusyLevel
                              ? now + static_cast<int64_t>(kHalfLifeNs * std::log2(level_ / kBusyLevel))
                              : std::numeric_limits<int64_t>::min();
    until_.store(until, std::memory_order_relaxed);
  }

 private:
  double decayed(int64_t now) const {
    return level_ * std::exp2(-static_cast<double>(now - at_) / static_cast<double>(kHalfLifeNs));
  }

  std::mutex mu_;
  double level_ = 0;  // at `at_`, under mu_
  int64_t at_ = std::numeric_limits<int64_t>::min() / 2;
  std::atomic<int64_t> until_{std::numeric_limits<int64_t>::min()};
};

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_BUSY_GAUGE_H
