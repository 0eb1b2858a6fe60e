// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Where a stream's server runs next to the host thread that feeds it. A
// hand-off is a cache-line round trip between their two CPUs, and on a
// virtual machine whose topology the guest cannot see that costs anything
// from 0.07 to 0.35 µs, changing as the hypervisor moves virtual CPUs. So
// the server times the hand-offs it receives, tries the other CPUs in turn
// while a pair is slow, and stays on the fastest one it found.
#ifndef VEK_EMU_SRC_QUEUE_SERVER_PLACEMENT_H
#define VEK_EMU_SRC_QUEUE_SERVER_PLACEMENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/settings.h"

namespace vekemu {

// What the servers of a process learnt: per host CPU and server CPU the
// latest estimate of a hand-off, in stamp units (see handOffStamp). Shared
// by all streams; entries are single words, written racily on purpose (a
// lost update costs one more trial).
class PlacementTable {
 public:
  // `goodUnits`: a hand-off this fast is as good as this machine gives
  // (see kGoodNs); a server that has one stops looking.
  PlacementTable(int cpus, uint32_t goodUnits, uint32_t nsPer1024Units = 1024);
  int cpus() const { return cpus_; }
  uint32_t goodUnits() const { return good_; }
  uint64_t toNs(uint32_t units) const { return uint64_t(units) * ns1024_ / 1024; }
  // 0: never measured, or measured longer ago than kFreshNs.
  uint32_t get(int host, int server, int64_t nowNs) const;
  void set(int host, int server, uint32_t units, int64_t nowNs);

  static constexpr int64_t kFreshNs = 2'000'000'000;
  // Measured one way, host store to server load, on a 15-CPU virtual
  // machine: 60-90 ns between the closest virtual CPUs, 120-160 ns and
  // 280-310 ns between the others.
  static constexpr int64_t kGoodNs = 110;

  // The table of this process (sized by the configured CPUs); nullptr when
  // there was no memory for it.
  static PlacementTable* process() noexcept;

 private:
  struct Entry {
    std::atomic<uint32_t> units{0};
    std::atomic<int64_t> when{0};
  };
  const int cpus_;
  const uint32_t good_;
  const uint32_t ns1024_;
  std::unique_ptr<Entry[]> entries_;
};

// One stream's side: gathers samples for its current pair and decides.
class ServerPlacement {
 public:
  static constexpr int kWindow = 16;  // samples per estimate
  // The estimate is the median: a CPU shared with a busy thread makes
  // most hand-offs slow, a preemption now and then only a few.
  static constexpr int kRank = kWindow / 2;

  // A hand-off from a host on `host` seen by this server on `server`,
  // `units` after the host published it. `allowed`: the CPUs the server may
  // run on. Returns the CPU to move to, or -1 to stay. With `busy` (the
  // machine is oversubscribed: hand-offs then wait for CPUs, not for cache
  // lines) the near placement only records what was measured.
  int note(PlacementTable& table, int host, int server, uint32_t units, const std::vector<int>& allowed,
           int64_t nowNs, Placement mode, bool busy);

  // The estimate of the last full window, for debug output.
  uint32_t lastEstimate() const { return last_; }

 private:
  // The CPU after `server` in `allowed` (round), not the host's.
  static int nextCpu(int host, int server, const std::vector<int>& allowed);
  int choose(PlacementTable& table, int host, int server, uint32_t est, const std::vector<int>& allowed,
             int64_t nowNs) const;

  int host_ = -1, server_ = -1;
  int n_ = 0;
  uint32_t samples_[kWindow] = {};
  uint32_t last_ = 0;
};

// The host's clock for hand-offs: 16 bits of a cycle counter that every CPU
// shares, in units of 16 cycles (it wraps after about 0.4 ms; hand-offs are
// far shorter).
uint16_t handOffStamp();
// Nanoseconds per 1024 units of handOffStamp, measured in 20 µs.
uint32_t stampNsPer1024Units();
// Units from `from` to `to` on that clock.
inline uint32_t stampUnits(uint16_t from, uint16_t to) {
  return static_cast<uint16_t>(to - from);
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_SERVER_PLACEMENT_H
