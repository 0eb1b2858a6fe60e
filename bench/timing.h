// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Repetition timing for vek-bench: warm-up, then samples until a repetition
// count or a time budget is reached, summarised by robust statistics.
#ifndef VEK_BENCH_TIMING_H
#define VEK_BENCH_TIMING_H

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vekbench {

// A wrong result, a failed call or an unusable set-up: ends the run.
class BenchError : public std::runtime_error {
 public:
  // `keepFiles`: the message names scratch files worth looking at.
  explicit BenchError(const std::string& what, bool keepFiles = false)
      : std::runtime_error(what), keepFiles_(keepFiles) {}
  bool keepFiles() const { return keepFiles_; }

 private:
  bool keepFiles_;
};

struct Stats {
  int samples = 0;
  double median = 0;  // seconds, per unit of work
  double p10 = 0;
  double p90 = 0;
  double min = 0;
  double max = 0;
  std::vector<double> values;  // every sample, ascending
};

struct Plan {
  int warmup = 3;
  int minReps = 5;
  int maxReps = 200;
  double budgetSeconds = 2.0;  // stop after minReps once this much time was spent sampling
};

// Percentile by linear interpolation between the closest ranks; `sorted` is ascending.
double percentile(const std::vector<double>& sorted, double p);
Stats summarize(std::vector<double> samples);
// The statistics of both sets of samples together.
Stats merge(const Stats& a, const Stats& b);

double now();

// Times `body` as a whole per repetition, divided by `perRep` units.
Stats measure(const Plan& plan, double perRep, const std::function<void()>& body);

// `body` returns the duration of one repetition itself (for work timed
// inside a child process, or timed around a part of the body only).
Stats measureSelf(const Plan& plan, double perRep, const std::function<double()>& body);

}  // namespace vekbench

#endif  // VEK_BENCH_TIMING_H
