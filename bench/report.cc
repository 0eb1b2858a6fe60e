// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "report.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace vekbench {
namespace {

// Three significant digits, without an exponent for the ranges seen here.
std::string num(double v) {
  // 123.4 prints as 123, 12.34 as 12.3, 1.234 as 1.23 and 0.1234 as 0.123. Below 0.01 two
  // significant digits remain, and %g switches to an exponent below 0.0001. The format is chosen
  // before rounding, so 99.96 prints as 100.0.
  char buf[64];
  const double a = std::fabs(v);
  if (a >= 100 || a == 0)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 10)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (a >= 1)
    std::snprintf(buf, sizeof buf, "%.2f", v);
  else if (a >= 0.01)
    std::snprintf(buf, sizeof buf, "%.3f", v);
  else
    std::snprintf(buf, sizeof buf, "%.2g", v);
  return buf;
}

std::string statsCell(const std::optional<Stats>& s, const std::string& note, Unit unit, double bytesPerRep,
                      bool showMax, bool best = false) {
  // A missing measurement shows its note, or a dash when there is none.
  if (!s) return note.empty() ? "—" : note;
  // Stats hold seconds and perSecond converts them for display: with 1e6, a median of 2.5e-6 shows
  // as 2.50.
  const double k = unit.perSecond;
  if (best) {
    std::string out = "**" + num(s->min * k) + "** " + unit.name + " (best of " + std::to_string(s->samples) +
                      "; median " + num(s->median * k) + ")";
    // The rate comes from the unscaled seconds, whatever unit the cell shows: 1e9 bytes in 0.5 s
    // is 2.00 GB/s. The test on min avoids a division by zero.
    if (bytesPerRep > 0 && s->min > 0) out += ", " + num(bytesPerRep / s->min / 1e9) + " GB/s";
    return out;
  }
  std::string out = "**" + num(s->median * k) + "** " + unit.name + " (" + num(s->p10 * k) + "–" +
                    num(s->p90 * k) + (showMax ? ", max " + num(s->max * k) : "") + ")";
  if (bytesPerRep > 0 && s->median > 0) out += ", " + num(bytesPerRep / s->median / 1e9) + " GB/s";
  return out;
}

// The emulator's median against the reference's median, or its best
// repetition for a bound.
std::optional<double> ratio(const std::optional<Stats>& a, const std::optional<Stats>& b, bool best = false) {
  // A missing reference counts as 0 here and so ends as nullopt below. `best` affects the
  // reference alone; the emulator keeps its median. 3 ms against 2 ms gives 1.5, so values above 1
  // mean that the emulator is slower.
  const double ref = b ? (best ? b->min : b->median) : 0;
  if (!a || !b || ref <= 0) return std::nullopt;
  return a->median / ref;
}

std::string ratioCell(std::optional<double> r) {
  if (!r) return "—";
  // A ratio of 0.25 becomes "0.250 (4.00x faster)".
  std::string s = num(*r);
  if (*r > 0 && *r < 1) s += " (" + num(1 / *r) + "x faster)";
  return s;
}

// The main table's measurement columns, in order; the ratio columns follow,
// the emulator against each reference. A new column is one line here and a
// field of Row.
struct Measured {
  const char* title;
  // Pointers to members of Row, so that one loop over kMeasured can fetch any column's figure and
  // note from a row.
  std::optional<Stats> Row::*stats;
  std::string Row::*note;
  const char* ratioTitle;  // nullptr: no ratio column (the emulator itself)
  // A bound: what the machine can do at best, so its best repetition counts
  // (on a loaded machine pinned threads wait for their CPUs, and the median
  // says more about the load than about the machine).
  bool best;
};
// Headings and cells both follow this order. The emulator has no ratio title because it is the
// numerator of all the ratios.
const Measured kMeasured[] = {
    {"emulator", &Row::emu, &Row::emuNote, nullptr, false},
    {"emulator, fibers", &Row::fibers, &Row::fibersNote, "emu/fibers", false},
    {"emulator, unchecked", &Row::unchecked, &Row::uncheckedNote, "emu/unchecked", false},
    {"PoCL", &Row::pocl, &Row::poclNote, "emu/PoCL", false},
    {"native", &Row::native, &Row::nativeNote, "emu/native", false},
    {"OpenMP", &Row::openmp, &Row::openmpNote, "emu/OpenMP", false},
    {"copy bound", &Row::copy, &Row::copyNote, "emu/copy bound", true},
};

// Returns nullopt when a figure is missing, which lets callers tell "not measured" from "not met".
std::optional<double> targetValue(const Row& row, const Target& t) {
  switch (t.kind) {
    case Target::kVsPocl:
      return ratio(row.emu, row.pocl);
    case Target::kVsNative:
      return ratio(row.emu, row.native);
    case Target::kVsOpenMp:
      return ratio(row.emu, row.openmp);
    case Target::kVsFibers:
      return ratio(row.emu, row.fibers);
    case Target::kVsUnchecked:
      return ratio(row.emu, row.unchecked);
    case Target::kVsCopy:
      return ratio(row.emu, row.copy, true);
    case Target::kAbsolute:
      // The absolute kinds compare seconds, so their bound is in seconds too, while the other
      // kinds compare a plain ratio.
      if (row.emu) return row.emu->median;
      return std::nullopt;
    case Target::kAbsoluteMax:
      if (row.emu) return row.emu->max;
      return std::nullopt;
  }
  return std::nullopt;
}

bool met(const Row& row, const Target& t) {
  const auto v = targetValue(row, t);
  // Reaching the bound exactly counts as met. A missing value gives false as well, so callers ask
  // targetValue first when the difference matters.
  return v && *v <= t.bound;
}

void targetCells(const Row& row, std::string* targets, std::string* verdicts) {
  for (const Target& t : row.targets) {
    // Both strings grow in step, one verdict per target in the same order, so testing one of them
    // is enough. They must come in empty.
    if (!targets->empty()) {
      *targets += "; ";
      *verdicts += "; ";
    }
    *targets += t.text;
    *verdicts += !targetValue(row, t) ? "not measured" : met(row, t) ? "**met**" : "**not met**";
  }
  if (targets->empty()) *targets = *verdicts = "—";
}

// Renders rows with the measurement columns whose `keep` holds.
void renderTable(std::ostringstream& o, const std::vector<Row>& rows,
                 const std::function<bool(const Measured&)>& keep) {
  // The heading, the separator and each row apply the same `keep`, so their column counts agree.
  // With every column kept there are 16: the workload, 7 measurements, 6 ratios, the target and
  // the verdict.
  o << "| workload";
  for (const Measured& m : kMeasured)
    if (keep(m)) o << " | " << m.title;
  for (const Measured& m : kMeasured)
    if (keep(m) && m.ratioTitle) o << " | " << m.ratioTitle;
  o << " | target | met |\n|---";
  for (const Measured& m : kMeasured)
    if (keep(m)) o << "|---" << (m.ratioTitle ? "|---" : "");
  o << "|---|---|\n";
  for (const Row& row : rows) {
    o << "| " << row.workload;
    for (const Measured& m : kMeasured)
      if (keep(m))
        o << " | " << statsCell(row.*m.stats, row.*m.note, row.unit, row.bytesPerRep, row.showMax, m.best);
    for (const Measured& m : kMeasured)
      if (keep(m) && m.ratioTitle) o << " | " << ratioCell(ratio(row.emu, row.*m.stats, m.best));
    std::string targets, verdicts;
    targetCells(row, &targets, &verdicts);
    o << " | " << targets << " | " << verdicts << " |\n";
  }
}

void renderSweep(std::ostringstream& o, const Sweep& s) {
  o << "\n### " << s.title << "\n\n| " << s.xName;
  for (const std::string& name : s.series) o << " | " << name;
  // Series 0 is the emulator, the numerator of the ratios, so the ratio columns start at 1.
  for (size_t i = 1; i < s.series.size(); ++i) o << " | emu/" << s.series[i];
  o << " |\n|---";
  // n series make n - 1 ratios, so 3 series need 5 separators besides the first column's. The
  // count is unsigned and would wrap for an empty list, so a sweep needs at least one series.
  for (size_t i = 0; i < s.series.size() * 2 - 1; ++i) o << "|---";
  o << "|\n";
  for (const Sweep::Point& p : s.points) {
    o << "| " << p.label;
    for (size_t i = 0; i < p.values.size(); ++i)
      o << " | " << statsCell(p.values[i], "—", s.unit, 0, false, s.isBound(i));
    for (size_t i = 1; i < p.values.size(); ++i)
      o << " | " << ratioCell(ratio(p.values[0], p.values[i], s.isBound(i)));
    o << " |\n";
  }
  if (!s.svgFile.empty()) o << "\n![" << s.title << "](" << s.svgFile << ")\n";
}

}  // namespace

std::string renderMarkdown(const Report& r) {
  std::ostringstream o;
  for (const std::string& line : r.header) o << line << "\n";
  o << "\n";
  renderTable(o, r.rows, [](const Measured&) { return true; });
  if (!r.suiteCases.empty()) {
    o << "\n" << r.suiteTitle << "\n\n";
    o << "| test case | median ms (p10–p90) | deliberate waits ms | beyond deliberate waits ms |\n";
    o << "|---|---|---|---|\n";
    // Sums in seconds. The last row adds up the medians of the test cases, which need not equal
    // the median of a whole suite run.
    double total = 0, waits = 0;
    for (const SuiteCase& c : r.suiteCases) {
      // A case with a median of 0.12 s and 0.1 s of deliberate waits shows 120, 100 and 20.0 ms.
      o << "| " << c.name << " | " << num(c.seconds.median * 1e3) << " (" << num(c.seconds.p10 * 1e3) << "–"
        << num(c.seconds.p90 * 1e3) << ") | " << (c.deliberate > 0 ? num(c.deliberate * 1e3) : "—") << " | "
        << num((c.seconds.median - c.deliberate) * 1e3) << " |\n";
      total += c.seconds.median;
      waits += c.deliberate;
    }
    o << "| all test cases (sum of medians) | " << num(total * 1e3) << " | " << num(waits * 1e3) << " | "
      << num((total - waits) * 1e3) << " |\n";
  }
  for (const Sweep& s : r.sweeps) renderSweep(o, s);
  if (!r.notes.empty()) {
    o << "\n";
    for (const std::string& line : r.notes) o << line << "\n";
  }
  return o.str();
}

std::string renderSummary(const Report& r, const std::string& resultsLink) {
  std::ostringstream o;
  // rfind with position 0 tests for a prefix. The summary picks its header lines by these two
  // prefixes, so whoever fills Report::header has to keep them.
  for (const std::string& line : r.header)
    if (line.rfind("- run:", 0) == 0 || line.rfind("- host:", 0) == 0) o << line << "\n";
  o << "\n";
  // Leaves out the fibers column together with its ratio; targets against fibers still appear in
  // the target cells.
  renderTable(o, r.rows, [](const Measured& m) { return m.stats != &Row::fibers; });
  // What is slow now, from the figures themselves.
  std::vector<std::string> missed, behindPocl, behindNative, behindOpenMp;
  std::string furthest;
  double worstCopy = 0;
  for (const Row& row : r.rows) {
    for (const Target& t : row.targets)
      if (targetValue(row, t) && !met(row, t)) missed.push_back(row.workload + " (" + t.text + ")");
    // Each ratio is empty when one of its two figures is missing, and such a row is then left out
    // of that list.
    const auto vsPocl = ratio(row.emu, row.pocl), vsNative = ratio(row.emu, row.native),
               vsCopy = ratio(row.emu, row.copy, true);
    // Strictly above 1, so equal times do not count as slower.
    if (vsPocl && *vsPocl > 1) behindPocl.push_back(row.workload + " (" + num(*vsPocl) + "x PoCL's time)");
    if (vsNative && *vsNative > 1)
      behindNative.push_back(row.workload + " (" + num(*vsNative) + "x the single-threaded loop's time)");
    const auto vsOpenMp = ratio(row.emu, row.openmp);
    if (vsOpenMp && *vsOpenMp > 1)
      behindOpenMp.push_back(row.workload + " (" + num(*vsOpenMp) + "x the OpenMP loop's time)");
    // Starting from 0, the first measured ratio is taken, and on a tie the earlier row stays. With
    // no copy figure in any row `furthest` stays empty and its line is left out.
    if (vsCopy && *vsCopy > worstCopy) {
      worstCopy = *vsCopy;
      furthest = row.workload;
    }
  }
  auto list = [&](const char* what, const std::vector<std::string>& items) {
    o << "- " << what << ": ";
    // An empty list still prints its line, with "none", so the reader sees that the question was
    // asked.
    if (items.empty()) o << "none";
    for (size_t i = 0; i < items.size(); ++i) o << (i ? "; " : "") << items[i];
    o << "\n";
  };
  o << "\nWhat is slow now (worked out by the bench from this run):\n\n";
  list("targets not met", missed);
  list("slower than PoCL", behindPocl);
  list("slower than plain host code", behindNative);
  list("slower than OpenMP on the same threads", behindOpenMp);
  if (!furthest.empty())
    o << "- furthest from the machine's copy bound: " << furthest << " (" << num(worstCopy)
      << "x its time)\n";
  o << "\nEvery figure, the size and thread sweeps with their plots, and how each number is measured: "
    << resultsLink << " and bench/README.md.\n";
  return o.str();
}

}  // namespace vekbench
