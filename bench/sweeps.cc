// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "sweeps.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "child.h"
#include "child_stats.h"
#include "copy_bound.h"
#include "openmp_loops.h"
#include "pocl_side.h"
#include "vek_side.h"

namespace vekbench {
namespace {

// vector_square reads and writes every element once: the copy bound moves
// the same bytes.
size_t squareBytes(size_t n) {
  return n * sizeof(float);
}

// Fields follow Plan's order: warm-up, least repetitions, most repetitions, seconds of budget. The
// quick plan takes one cold sample; the full one warms up three times, takes at least 10 samples
// and goes on towards 300 until a quarter of a second is spent.
Plan sweepPlan(bool quick) {
  return quick ? Plan{0, 1, 1, 0} : Plan{3, 10, 300, 0.25};
}

// Turns a BenchError into a line in `failures` and an empty value, so one failed cell leaves the
// rest of the sweep running. Other exception types pass through to the caller.
std::optional<Stats> tryMeasure(const std::string& what, std::vector<std::string>* failures,
                                const std::function<Stats()>& f) {
  try {
    return f();
  } catch (const BenchError& e) {
    failures->push_back(what + ": " + e.what());
    return std::nullopt;
  }
}

Sweep emptySweep(const std::string& title, const std::string& xName, Unit unit) {
  Sweep s;
  s.title = title;
  s.xName = xName;
  s.unit = unit;
  // Same order as SweepSeries, because each point's values are indexed by that enum.
  s.series = {"emulator", "PoCL", "native", "OpenMP", "copy bound"};
  s.bounds = {false, false, false, false, true};
  return s;
}

// Shortens exact multiples only: 4194304 gives "4M" and 65536 gives "64K", while 1000000 divides
// by neither power of two and stays "1000000". The larger unit is tried first, or 1M would read
// "1024K".
std::string sizeLabel(size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + "M";
  if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + "K";
  return std::to_string(n);
}

// The full run doubles from 1 and stops below the CPU count, which is then appended once: 12 CPUs
// give 1, 2, 4, 8, 12, and 8 give 1, 2, 4, 8. The quick run keeps just the two ends, or the single
// entry 1 on one CPU.
std::vector<unsigned> threadCounts(bool quick) {
  const unsigned all = usableCpus();
  std::vector<unsigned> t;
  if (!quick)
    for (unsigned n = 1; n < all; n *= 2) t.push_back(n);
  else if (all > 1)
    t.push_back(1);
  t.push_back(all);
  return t;
}

}  // namespace

Sweep sizeSweep(bool quick, Side& emu, Side* pocl, std::vector<std::string>* failures) {
  const unsigned cpus = usableCpus();
  Sweep s =
      emptySweep("vector_square by size, " + std::to_string(cpus) + " CPUs (native: one)", "elements", kUs);
  const Plan plan = sweepPlan(quick);
  std::vector<size_t> sizes;
  // The full run multiplies by 4 and gets eight sizes, ending exactly at 16M; the quick run
  // multiplies by 64 and gets 1K, 64K and 4M.
  for (size_t n = 1u << 10; n <= (1u << 24); n *= quick ? 64 : 4) sizes.push_back(n);
  for (size_t n : sizes) {
    Sweep::Point p;
    p.x = static_cast<double>(n);
    p.label = sizeLabel(n);
    // Every slot starts empty, so a side that is absent or fails leaves a gap without shifting the
    // other columns.
    p.values.resize(kSweepSeriesCount);
    const std::string at = "vector_square of " + p.label + " floats";
    p.values[kSweepEmu] = tryMeasure(at + ", emulator", failures, [&] { return emu.vectorSquare(plan, n); });
    if (pocl)
      p.values[kSweepPocl] = tryMeasure(at + ", PoCL", failures, [&] { return pocl->vectorSquare(plan, n); });
    p.values[kSweepNative] =
        tryMeasure(at + ", native", failures, [&] { return nativeVectorSquare(plan, n); });
    p.values[kSweepOpenMp] =
        tryMeasure(at + ", OpenMP", failures, [&] { return ompVectorSquare(plan, n, cpus); });
    p.values[kSweepCopy] = copyBound(plan, squareBytes(n), cpus);
    s.points.push_back(std::move(p));
  }
  return s;
}

// `threads` is passed on to OpenMP and the copy bound only. The two runtimes take their count from
// the environment that threadSweep sets for this process, which is why each count needs a process
// of its own.
int threadSweepChild(bool quick, unsigned threads, bool withPocl) {
  const Plan plan = sweepPlan(quick);
  std::map<std::string, Stats> got;
  std::set<std::string> failed;
  auto run = [&](const std::string& key, const std::function<Stats()>& f) {
    // A key that failed in the first round is not tried again, so it is reported once.
    if (failed.count(key)) return;
    try {
      const Stats s = f();
      // Rounds are pooled as samples, not averaged, so the final median covers both.
      got[key] = got.count(key) ? merge(got[key], s) : s;
    } catch (const BenchError& e) {
      printFailure(key, e.what());
      failed.insert(key);
    }
  };
  try {
    std::unique_ptr<Side> emu = makeVekSide();
    std::string why;
    std::unique_ptr<Side> pocl = withPocl ? makePoclSide(&why) : nullptr;
    // Taking turns, so a change of load lands on both.
    for (int round = 0; round < (quick ? 1 : 2); ++round) {
      run("emulator", [&] { return emu->vectorSquare(plan, kSquareCount); });
      if (pocl) run("PoCL", [&] { return pocl->vectorSquare(plan, kSquareCount); });
      run("OpenMP", [&] { return ompVectorSquare(plan, kSquareCount, threads); });
      run("copy", [&] { return copyBound(plan, squareBytes(kSquareCount), threads); });
    }
    // A key that succeeded in round one and failed in round two is printed both ways; the parent
    // looks at failures first and drops the figure.
    for (const auto& kv : got) printStats(kv.first, kv.second);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vek-bench (thread sweep, %u threads): %s\n", threads, e.what());
    return 1;
  }
  return failed.empty() ? 0 : 1;
}

Sweep threadSweep(bool quick, bool withPocl, std::vector<std::string>* failures) {
  Sweep s = emptySweep("vector_square of 10^6 floats by threads (native: one)", "threads", kUs);
  const Plan plan = sweepPlan(quick);
  // Native code runs on one thread whatever the count, so it is measured once here and repeated at
  // every point as a flat line.
  const std::optional<Stats> native = tryMeasure("vector_square of 10^6 floats, native", failures,
                                                 [&] { return nativeVectorSquare(plan, kSquareCount); });
  for (unsigned t : threadCounts(quick)) {
    Sweep::Point p;
    p.x = t;
    p.label = std::to_string(t);
    p.values.resize(kSweepSeriesCount);
    p.values[kSweepNative] = native;
    std::vector<std::string> argv = {selfPath(), "--thread-sweep-child", std::to_string(t)};
    if (quick) argv.push_back("--quick");
    if (!withPocl) argv.push_back("--no-pocl");
    const ChildResult r =
        runChild(argv, {{"VEK_EMU_THREADS", std::to_string(t)}, {"POCL_CPU_MAX_CU_COUNT", std::to_string(t)}},
                 "", 600);
    const std::string who = "the thread sweep's child with " + std::to_string(t) + " threads";
    const ChildStats got = parseChildStats(r.output, who);
    // Three outcomes: a reported failure is recorded and leaves the cell empty, a missing key
    // (PoCL left out, for instance) leaves it empty silently, and otherwise the statistics are
    // used.
    auto pick = [&](const char* key) -> std::optional<Stats> {
      const auto f = got.failures.find(key);
      if (f != got.failures.end()) {
        failures->push_back(who + ", " + key + ": " + f->second);
        return std::nullopt;
      }
      const auto it = got.stats.find(key);
      if (it == got.stats.end()) return std::nullopt;
      return it->second;
    };
    p.values[kSweepEmu] = pick("emulator");
    p.values[kSweepPocl] = pick("PoCL");
    p.values[kSweepOpenMp] = pick("OpenMP");
    p.values[kSweepCopy] = pick("copy");
    // Covers a child that ended badly without naming a failed key; named failures were already
    // recorded by `pick`.
    if (r.status != 0 && got.failures.empty()) failures->push_back(who + " failed: " + r.describe());
    s.points.push_back(std::move(p));
  }
  return s;
}

int launchChild(bool quick, bool withPocl) {
  // A single launch is short, so latency gets many repetitions, while one burst repetition already
  // holds many launches and needs fewer.
  const Plan latency = quick ? Plan{1, 3, 3, 0} : Plan{20, 100, 2000, 0.1};
  const Plan burst = quick ? Plan{0, 1, 1, 0} : Plan{2, 5, 50, 0.1};
  bool failed = false;
  try {
    std::unique_ptr<Side> emu = makeVekSide();
    std::string why;
    std::unique_ptr<Side> pocl = withPocl ? makePoclSide(&why) : nullptr;
    std::optional<Stats> got[4];
    // Indices encode the case: 0 and 1 are the emulator, 2 and 3 PoCL; even is latency, odd is
    // burst. Index 3 is thus PoCL's burst. launchRuns looks up the same strings, so both lists
    // must change together.
    const char* keys[4] = {"emulator.latency", "emulator.burst", "PoCL.latency", "PoCL.burst"};
    for (int round = 0; round < (quick ? 1 : 3); ++round) {
      for (int i = 0; i < 4; ++i) {
        Side* side = i < 2 ? emu.get() : pocl.get();
        if (!side) continue;
        try {
          const Stats s = i % 2 == 0 ? side->launchLatency(latency) : side->launchThroughput(burst);
          got[i] = got[i] ? merge(*got[i], s) : s;
        } catch (const BenchError& e) {
          // Unlike the thread sweep's child, later rounds still try this key, so it may end with
          // both a failure line and statistics.
          printFailure(keys[i], e.what());
          failed = true;
        }
      }
    }
    for (int i = 0; i < 4; ++i)
      if (got[i]) printStats(keys[i], *got[i]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vek-bench (launch child): %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}

LaunchRuns launchRuns(bool quick, int processes, bool withPocl, std::vector<std::string>* failures) {
  LaunchRuns out;
  out.processes = processes;
  std::vector<double> medians[4];
  const char* keys[4] = {"emulator.latency", "emulator.burst", "PoCL.latency", "PoCL.burst"};
  for (int i = 0; i < processes; ++i) {
    std::vector<std::string> argv = {selfPath(), "--launch-child"};
    if (quick) argv.push_back("--quick");
    if (!withPocl) argv.push_back("--no-pocl");
    const ChildResult r = runChild(argv, {}, "", 300);
    const std::string who = "launch run " + std::to_string(i + 1);
    const ChildStats got = parseChildStats(r.output, who);
    for (const auto& f : got.failures) failures->push_back(who + ", " + f.first + ": " + f.second);
    if (r.status != 0 && got.failures.empty()) failures->push_back(who + " failed: " + r.describe());
    for (int k = 0; k < 4; ++k) {
      const auto it = got.stats.find(keys[k]);
      // Each process adds one value however many samples it took, so the summary shows the spread
      // between processes: five complete runs give five values per key.
      if (it != got.stats.end()) medians[k].push_back(it->second.median);
    }
  }
  std::optional<Stats>* slots[4] = {&out.emuLatency, &out.emuBurst, &out.poclLatency, &out.poclBurst};
  // A key that no process delivered stays empty, since there is nothing to summarise.
  for (int k = 0; k < 4; ++k)
    if (!medians[k].empty()) *slots[k] = summarize(medians[k]);
  return out;
}

}  // namespace vekbench
