// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "timing.h"

#include <algorithm>
#include <cmath>

namespace vekbench {

// Turns repetition times into statistics. The measuring functions run the warm-up bodies, collect
// one duration per repetition and hand the list to the summary, which sorts it first because the
// percentile code indexes into ascending data. With five samples, p = 0.9 gives rank 3.6, so the
// result lies 0.6 of the way from the fourth value to the fifth.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double rank = p * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(rank));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (rank - static_cast<double>(lo));
}

Stats summarize(std::vector<double> samples) {
  Stats s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.samples = static_cast<int>(samples.size());
  s.median = percentile(samples, 0.5);
  s.p10 = percentile(samples, 0.1);
  s.p90 = percentile(samples, 0.9);
  s.min = samples.front();
  s.max = samples.back();
  s.values = std::move(samples);
  return s;
}

Stats merge(const Stats& a, const Stats& b) {
  std::vector<double> all = a.values;
  // The samples are pooled and ranked again, since a joint median cannot be worked out from two
  // medians.
  all.insert(all.end(), b.values.begin(), b.values.end());
  return summarize(std::move(all));
}

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

Stats measureSelf(const Plan& plan, double perRep, const std::function<double()>& body) {
  for (int i = 0; i < plan.warmup; ++i) body();
  std::vector<double> samples;
  const double start = now();
  while (static_cast<int>(samples.size()) < plan.maxReps) {
    samples.push_back(body() / perRep);
    // The budget counts wall time since sampling began, including work the body leaves out of its
    // own result. It is looked at only after a sample, so a long repetition can overrun it.
    if (static_cast<int>(samples.size()) >= plan.minReps && now() - start > plan.budgetSeconds) break;
  }
  return summarize(std::move(samples));
}

Stats measure(const Plan& plan, double perRep, const std::function<void()>& body) {
  return measureSelf(plan, perRep, [&] {
    const double t0 = now();
    body();
    return now() - t0;
  });
}

}  // namespace vekbench
