// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/server_placement.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "core/sync.h"

namespace vekemu {

namespace {

uint64_t handOffCycles() {
#if defined(__x86_64__)
  return __builtin_ia32_rdtsc();
#else
  return static_cast<uint64_t>(monotonicNs());
#endif
}

}  // namespace

PlacementTable::PlacementTable(int cpus, uint32_t goodUnits, uint32_t nsPer1024Units)
    : cpus_(std::max(cpus, 1)),
      good_(std::max<uint32_t>(goodUnits, 1)),
      ns1024_(nsPer1024Units),
      entries_(new Entry[cpus_ * cpus_]) {}

uint32_t PlacementTable::get(int host, int server, int64_t nowNs) const {
  if (host < 0 || server < 0 || host >= cpus_ || server >= cpus_) return 0;
  const Entry& e = entries_[host * cpus_ + server];
  if (nowNs - e.when.load(std::memory_order_relaxed) > kFreshNs) return 0;
  return e.units.load(std::memory_order_relaxed);
}

void PlacementTable::set(int host, int server, uint32_t units, int64_t nowNs) {
  if (host < 0 || server < 0 || host >= cpus_ || server >= cpus_) return;
  Entry& e = entries_[host * cpus_ + server];
  e.units.store(std::max<uint32_t>(units, 1), std::memory_order_relaxed);
  e.when.store(nowNs, std::memory_order_relaxed);
}

PlacementTable* PlacementTable::process() noexcept {
  // Never destroyed: stream servers may still read it while the process
  // exits. Without memory for it the servers stay where the scheduler puts
  // them.
  static PlacementTable* t = []() -> PlacementTable* {
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    const uint32_t ns1024 = stampNsPer1024Units();
    const uint32_t good = static_cast<uint32_t>(kGoodNs * 1024 / ns1024);
    try {
      return new PlacementTable(static_cast<int>(std::min<long>(std::max<long>(n, 1), 256)), good, ns1024);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return t;
}

int ServerPlacement::note(PlacementTable& table, int host, int server, uint32_t units,
                          const std::vector<int>& allowed, int64_t nowNs, Placement mode, bool busy) {
  if (mode == Placement::Off) return -1;
  if (host != host_ || server != server_) {
    host_ = host;
    server_ = server;
    n_ = 0;
  }
  samples_[n_++] = units;
  if (n_ < kWindow) return -1;
  n_ = 0;
  std::nth_element(samples_, samples_ + kRank, samples_ + kWindow);
  last_ = samples_[kRank];
  table.set(host, server, last_, nowNs);
  if (mode == Placement::Wander) return nextCpu(host, server, allowed);
  return busy ? -1 : choose(table, host, server, last_, allowed, nowNs);
}

int ServerPlacement::nextCpu(int host, int server, const std::vector<int>& allowed) {
  const auto here = std::find(allowed.begin(), allowed.end(), server);
  const size_t start = here == allowed.end() ? 0 : size_t(here - allowed.begin()) + 1;
  for (size_t i = 0; i < allowed.size(); ++i) {
    const int c = allowed[(start + i) % allowed.size()];
    if (c != host && c != server) return c;
  }
  return -1;
}

int ServerPlacement::choose(PlacementTable& table, int host, int server, uint32_t est,
                            const std::vector<int>& allowed, int64_t nowNs) const {
  if (host == server || host < 0 || est <= table.goodUnits()) return -1;
  // A CPU known to be good, else the untried ones, in turn after this one,
  // so that a sweep visits each once.
  const auto here = std::find(allowed.begin(), allowed.end(), server);
  const size_t start = here == allowed.end() ? 0 : size_t(here - allowed.begin()) + 1;
  int best = -1, untried = -1;
  uint32_t bestUnits = 0;
  for (size_t i = 0; i < allowed.size(); ++i) {
    const int c = allowed[(start + i) % allowed.size()];
    if (c == host || c == server) continue;
    const uint32_t u = table.get(host, c, nowNs);
    if (u == 0) {
      if (untried < 0) untried = c;
    } else if (best < 0 || u < bestUnits) {
      best = c;
      bestUnits = u;
    }
  }
  if (best >= 0 && bestUnits <= table.goodUnits()) return best;
  if (untried >= 0) return untried;
  // Every CPU tried, none good: go to the fastest only when it is clearly
  // faster, so that noise between two close pairs does not make the server
  // wander.
  if (best >= 0 && uint64_t(bestUnits) * 3 < uint64_t(est) * 2) return best;
  return -1;
}

uint32_t stampNsPer1024Units() {
  // Both clocks read together twice, 20 µs apart; the cycle counter keeps
  // its rate whatever the CPU's frequency.
  const int64_t t0 = monotonicNs();
  const uint64_t c0 = handOffCycles();
  int64_t t1 = t0;
  while (t1 - t0 < 20 * 1000) t1 = monotonicNs();
  const uint64_t c1 = handOffCycles();
  const uint64_t units = std::max<uint64_t>((c1 - c0) >> 4, 1);
  return static_cast<uint32_t>(std::max<uint64_t>(uint64_t(t1 - t0) * 1024 / units, 1));
}

uint16_t handOffStamp() {
  return static_cast<uint16_t>(handOffCycles() >> 4);
}

}  // namespace vekemu
