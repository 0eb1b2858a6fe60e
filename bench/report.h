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
  enum Kind { kVsPocl, kVsNative, kVsFibers, kVsUnchecked, kAbsolute } kind;
  double bound;
  std::string text;  // how the goal reads, e.g. ">= 10x faster than PoCL"
};

struct Row {
  std::string workload;
  Unit unit = kUs;
  double bytesPerRep = 0;  // > 0: also show GB/s
  // emu: the emulator as the build and settings choose; fibers: the same
  // kernel in a child process with VEK_EMU_FIBERS=1; unchecked: compiled
  // without the checks vekcc puts into device code.
  std::optional<Stats> emu, fibers, unchecked, pocl, native;
  // Shown instead of a missing measurement.
  std::string emuNote, fibersNote, uncheckedNote, poclNote, nativeNote;
  std::vector<Target> targets;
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
  std::vector<std::string> notes;  // lines below the tables
};

std::string renderMarkdown(const Report& r);

}  // namespace vekbench

#endif  // VEK_BENCH_REPORT_H
