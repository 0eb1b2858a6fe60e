// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "plans.h"

#include <initializer_list>

namespace vekbench {

Plans makePlans(bool quick) {
  Plans p;
  if (quick) {
    // Cheap enough under sanitizers too: every kernel runs twice (checked, then timed once).
    const Plan q{1, 3, 3, 0}, once{0, 1, 1, 0};
    p = {q, q, once, once, q, once, once, once, kQuickSharedBlocks};
    p.compute = once;
    p.matmulN = kQuickMatmulN;
    p.histogramBytes = kQuickHistogramBytes;
    p.scanCount = kQuickScanCount;
    return p;
  }
  p.latency = {50, 300, 3000, 1.0};
  p.burst = {3, 15, 100, 1.5};
  p.kernel = {5, 30, 400, 1.5};
  p.native = {5, 50, 1000, 0.5};
  p.module = {10, 50, 2000, 1.0};
  p.coldBuild = {1, 5, 5, 0};
  p.warmBuild = {2, 15, 50, 2.0};
  p.suite = {0, 3, 3, 0};
  p.compute = {1, 6, 100, 1.5};
  return p;
}

Plans inRounds(const Plans& p, int rounds) {
  Plans r = p;
  for (Plan* plan : {&r.latency, &r.burst, &r.kernel, &r.compute}) {
    plan->minReps = (plan->minReps + rounds - 1) / rounds;
    plan->maxReps = (plan->maxReps + rounds - 1) / rounds;
    plan->budgetSeconds /= rounds;
  }
  return r;
}

}  // namespace vekbench
