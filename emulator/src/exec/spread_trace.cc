// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "exec/spread_trace.h"

#include <sched.h>

#include <cstdio>
#include <string>

#include "core/debug.h"
#include "core/sync.h"

namespace vekemu {

// Collects the timings of one launch and writes them as a single debug line. The clock starts at
// construction; ran() adds to the slot of its thread id and log() reads the slots, all without a
// lock, so log() must follow the last ran().
SpreadTrace::SpreadTrace(unsigned threads)
    : n_(threads), start_(monotonicNs()), threads_(new Thread[threads]) {}

void SpreadTrace::ran(unsigned id, int64_t from, int64_t to, uint64_t blocks) {
  if (id >= n_) return;
  Thread& t = threads_[id];
  // Start time and CPU are taken once, when the first chunk is reported; a later migration does
  // not show.
  if (t.chunks++ == 0) {
    t.first = from;
    t.cpu = sched_getcpu();
  }
  t.last = to;
  t.blocks += blocks;
}

void SpreadTrace::woke(unsigned workers) {
  woken_ = monotonicNs();
  wokeCount_ = workers;
}

void SpreadTrace::log(const char* kernel, uint64_t blocks, uint64_t chunk) {
  const int64_t end = monotonicNs();
  auto us = [&](int64_t t) {
    char b[32];
    // Nanoseconds to microseconds: 2500 ns after start_ prints as 2.5.
    snprintf(b, sizeof b, "%.1f", (t - start_) / 1000.0);
    return std::string(b);
  };
  std::string line;
  unsigned helped = 0;
  for (unsigned i = 0; i < n_; ++i) {
    const Thread& t = threads_[i];
    if (!t.chunks) continue;
    ++helped;
    char buf[96];
    snprintf(buf, sizeof buf, " [%u cpu %d: %s-%s us, %llu blocks in %llu]", i, t.cpu, us(t.first).c_str(),
             us(t.last).c_str(), static_cast<unsigned long long>(t.blocks),
             static_cast<unsigned long long>(t.chunks));
    line += buf;
  }
  // Without woken workers woken_ may still be 0, hence the dash instead of a meaningless negative
  // time.
  debugLog(DebugCat::Spread,
           "%s: %llu blocks, chunks of %llu, %u of %u threads ran, %u woken at %s us, done %s us;%s", kernel,
           static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(chunk), helped, n_,
           wokeCount_, wokeCount_ ? us(woken_).c_str() : "-", us(end).c_str(), line.c_str());
}

}  // namespace vekemu
