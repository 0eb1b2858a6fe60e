// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Measurements against a parameter: vector_square by size and by thread
// count, and launch latency as the medians of separate processes (where
// the host's and the stream's threads land differs per process).
#ifndef VEK_BENCH_SWEEPS_H
#define VEK_BENCH_SWEEPS_H

#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "timing.h"
#include "workloads.h"

namespace vekbench {

// Series of the sweeps, in column order.
enum SweepSeries { kSweepEmu, kSweepPocl, kSweepNative, kSweepOpenMp, kSweepCopy, kSweepSeriesCount };

// Sizes from 1K to 16M elements, in steps of 4 (--quick: two); every side
// (OpenMP too) on all the process's CPUs, native single-threaded.
Sweep sizeSweep(bool quick, Side& emu, Side* pocl, std::vector<std::string>* failures);

// 1, 2, 4, ... and all CPUs; each count in a child process with
// VEK_EMU_THREADS and PoCL's POCL_CPU_MAX_CU_COUNT set to it.
Sweep threadSweep(bool quick, bool withPocl, std::vector<std::string>* failures);
// The child's side: vector_square of 10^6 floats on both runtimes and the
// copy bound on `threads` threads, printed as child_stats lines.
int threadSweepChild(bool quick, unsigned threads, bool withPocl);

struct LaunchRuns {
  int processes = 0;
  // Per side, the statistics of the processes' medians.
  std::optional<Stats> emuLatency, emuBurst, poclLatency, poclBurst;
};
// `processes` child processes, each timing launch + synchronise and bursts
// of launches, the emulator and PoCL taking turns.
LaunchRuns launchRuns(bool quick, int processes, bool withPocl, std::vector<std::string>* failures);
int launchChild(bool quick, bool withPocl);

}  // namespace vekbench

#endif  // VEK_BENCH_SWEEPS_H
