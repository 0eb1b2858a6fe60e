// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module/verified_files.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vekemu {

namespace {

constexpr size_t kRemembered = 64;
constexpr int64_t kSettleNs = 100 * 1000 * 1000;
constexpr int64_t kCoarseSettleNs = 2000 * 1000 * 1000;

struct Memo {
  std::mutex mu;
  std::vector<codeobj::FileStamp> stamps;  // newest last
};

Memo& memo() {
  static Memo* m = new Memo;
  return *m;
}

bool settledAt(const codeobj::FileStamp& s, int64_t whenNs) {
  // Times without a fraction of a second come from a file system that keeps
  // whole seconds (or were set so); the clock's tick is then a second.
  const bool coarse = s.mtimeNs % 1000000000 == 0 && s.ctimeNs % 1000000000 == 0;
  const int64_t settle = coarse ? kCoarseSettleNs : kSettleNs;
  return whenNs - s.mtimeNs >= settle && whenNs - s.ctimeNs >= settle;
}

}  // namespace

int64_t realTimeNs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool verifiedBefore(const codeobj::FileStamp& stamp) {
  if (!stamp.stable) return false;
  Memo& m = memo();
  std::lock_guard<std::mutex> lock(m.mu);
  return std::find(m.stamps.begin(), m.stamps.end(), stamp) != m.stamps.end();
}

void noteVerified(const codeobj::FileStamp& stamp, int64_t readStartNs) {
  if (!stamp.stable || !settledAt(stamp, readStartNs)) return;
  Memo& m = memo();
  std::lock_guard<std::mutex> lock(m.mu);
  if (std::find(m.stamps.begin(), m.stamps.end(), stamp) != m.stamps.end()) return;
  if (m.stamps.size() == kRemembered) m.stamps.erase(m.stamps.begin());
  m.stamps.push_back(stamp);
}

}  // namespace vekemu
