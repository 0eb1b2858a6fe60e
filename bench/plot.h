// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// SVG line plots of the bench's sweeps, written beside its Markdown file.
#ifndef VEK_BENCH_PLOT_H
#define VEK_BENCH_PLOT_H

#include <string>

#include "report.h"

namespace vekbench {

// The sweep's medians (a bound's best repetition), one line per series,
// time on a log axis; the x axis is logarithmic when the sweep says so.
std::string renderSvg(const Sweep& s);

}  // namespace vekbench

#endif  // VEK_BENCH_PLOT_H
