// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// How often vek-bench repeats each workload, and how large the kernels with
// shared memory are: a full run, or --quick (checks only).
#ifndef VEK_BENCH_PLANS_H
#define VEK_BENCH_PLANS_H

#include "timing.h"
#include "workloads.h"

namespace vekbench {

struct Plans {
  Plan latency, burst, kernel, native, module, coldBuild, warmBuild, suite;
  // matmul, histogram and scan: long enough per launch that few repetitions do.
  Plan compute;
  unsigned sharedBlocks = kSharedBlocks;  // of reverse and reduce
  unsigned matmulN = kMatmulN;
  size_t histogramBytes = kHistogramBytes;
  size_t scanCount = kScanCount;
};

Plans makePlans(bool quick);
// The kernel workloads' share of `p` for one of `rounds` rounds (each still
// warms up): the runtimes take turns, so a change of load on the machine
// lands on both.
Plans inRounds(const Plans& p, int rounds);

}  // namespace vekbench

#endif  // VEK_BENCH_PLANS_H
