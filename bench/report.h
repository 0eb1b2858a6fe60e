// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The results table of vek-bench, rendered as Markdown.
#ifndef VEK_BENCH_REPORT_H
#define VEK_BENCH_REPORT_H

#include <optional>
#include <string>
#include <vector>

#include "timing.h"

namespace vekbench {

struct Unit {
  const char* name;  // "µs", "ms", "ns/item", "s"
  double perSecond;  // unit values in one second
};
inline constexpr Unit kNs{"ns", 1e9}, kNsPerItem{"ns/item", 1e9}, kUs{"µs", 1e6}, kMs{"ms", 1e3}, kS{"s", 1};

// A speed goal, as the largest acceptable time ratio (emulator / reference),
// or as an absolute bound on the emulator's median.
struct Target {
  // kAbsoluteMax bounds the largest sample (for rows of per-process medians: the slowest process).
  enum Kind { kVsPocl, kVsNative, kVsOpenMp, kVsFibers, kVsUnchecked, kVsCopy, kAbsolute, kAbsoluteMax } kind;
  double bound;
  std::string text;  // how the goal reads, e.g. ">= 10x faster than PoCL"
};

struct Row {
  std::string workload;
  Unit unit = kUs;
  double bytesPerRep = 0;  // > 0: also show GB/s
  // emu: the emulator as the build and settings choose; fibers: the same
  // kernel in a child process with VEK_EMU_FIBERS=1; unchecked: compiled
  // without the checks vekcc puts into device code; copy: the machine's
  // multi-threaded copy bound for the same bytes; openmp: the same work as
  // OpenMP loops on the process's threads.
  std::optional<Stats> emu, fibers, unchecked, pocl, native, openmp, copy;
  // Shown instead of a missing measurement.
  std::string emuNote, fibersNote, uncheckedNote, poclNote, nativeNote, openmpNote, copyNote;
  bool showMax = false;  // the cell also gives the largest sample
  std::vector<Target> targets;
};

// One measurement against a parameter, rendered as a table and as an SVG plot.
struct Sweep {
  std::string title;
  std::string xName;  // "elements", "threads"
  Unit unit = kUs;
  std::vector<std::string> series;  // columns in order; the first is the emulator
  std::vector<bool> bounds;         // per series: a bound, shown by its best repetition
  bool isBound(size_t i) const { return i < bounds.size() && bounds[i]; }
  struct Point {
    double x = 0;
    std::string label;
    std::vector<std::optional<Stats>> values;  // one per series
  };
  std::vector<Point> points;
  bool logX = false;
  std::string svgFile;  // the plot's file name, next to the Markdown file; empty: none
};

struct SuiteCase {
  std::string name;
  Stats seconds;
  double deliberate = 0;
};

struct Report {
  std::vector<std::string> header;  // lines above the table
  std::vector<Row> rows;
  std::vector<SuiteCase> suiteCases;  // ModuleTest per test case
  std::string suiteTitle;
  std::vector<Sweep> sweeps;
  std::vector<std::string> notes;  // lines below the tables
};

std::string renderMarkdown(const Report& r);
// The short form for the top README: the run, the main table without the
// fiber column, and what is slow now, worked out from the figures.
std::string renderSummary(const Report& r, const std::string& resultsLink);

}  // namespace vekbench

#endif  // VEK_BENCH_REPORT_H
