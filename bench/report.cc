// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace vekbench {
namespace {

// Three significant digits, without an exponent for the ranges seen here.
std::string num(double v) {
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

std::string cell(const Row& row, const std::optional<Stats>& s, const std::string& note) {
  if (!s) return note.empty() ? "—" : note;
  const double k = row.unit.perSecond;
  std::string out = "**" + num(s->median * k) + "** " + row.unit.name + " (" + num(s->p10 * k) + "–" +
                    num(s->p90 * k) + ")";
  if (row.bytesPerRep > 0 && s->median > 0) out += ", " + num(row.bytesPerRep / s->median / 1e9) + " GB/s";
  return out;
}

std::optional<double> ratio(const std::optional<Stats>& a, const std::optional<Stats>& b) {
  if (!a || !b || b->median <= 0) return std::nullopt;
  return a->median / b->median;
}

std::string ratioCell(std::optional<double> r) {
  if (!r) return "—";
  std::string s = num(*r);
  if (*r > 0 && *r < 1) s += " (" + num(1 / *r) + "x faster)";
  return s;
}

}  // namespace

std::string renderMarkdown(const Report& r) {
  std::ostringstream o;
  for (const std::string& line : r.header) o << line << "\n";
  o << "\n";
  o << "| workload | emulator | emulator, fibers | emulator, unchecked | PoCL | native "
       "| emu/fibers | emu/unchecked | emu/PoCL | emu/native | target | met |\n";
  o << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& row : r.rows) {
    const auto vsPocl = ratio(row.emu, row.pocl), vsNative = ratio(row.emu, row.native),
               vsFibers = ratio(row.emu, row.fibers), vsUnchecked = ratio(row.emu, row.unchecked);
    std::string targets, met;
    for (const Target& t : row.targets) {
      std::optional<double> value;
      switch (t.kind) {
        case Target::kVsPocl:
          value = vsPocl;
          break;
        case Target::kVsNative:
          value = vsNative;
          break;
        case Target::kVsFibers:
          value = vsFibers;
          break;
        case Target::kVsUnchecked:
          value = vsUnchecked;
          break;
        case Target::kAbsolute:
          if (row.emu) value = row.emu->median;
          break;
      }
      if (!targets.empty()) {
        targets += "; ";
        met += "; ";
      }
      targets += t.text;
      met += !value ? "not measured" : *value <= t.bound ? "**met**" : "**not met**";
    }
    o << "| " << row.workload << " | " << cell(row, row.emu, row.emuNote) << " | "
      << cell(row, row.fibers, row.fibersNote) << " | " << cell(row, row.unchecked, row.uncheckedNote) << " | "
      << cell(row, row.pocl, row.poclNote) << " | " << cell(row, row.native, row.nativeNote) << " | "
      << ratioCell(vsFibers) << " | " << ratioCell(vsUnchecked) << " | " << ratioCell(vsPocl)
      << " | " << ratioCell(vsNative) << " | " << (targets.empty() ? "—" : targets) << " | "
      << (met.empty() ? "—" : met) << " |\n";
  }
  if (!r.suiteCases.empty()) {
    o << "\n" << r.suiteTitle << "\n\n";
    o << "| test case | median ms (p10–p90) | deliberate waits ms | beyond deliberate waits ms |\n";
    o << "|---|---|---|---|\n";
    double total = 0, waits = 0;
    for (const SuiteCase& c : r.suiteCases) {
      o << "| " << c.name << " | " << num(c.seconds.median * 1e3) << " (" << num(c.seconds.p10 * 1e3) << "–"
        << num(c.seconds.p90 * 1e3) << ") | " << (c.deliberate > 0 ? num(c.deliberate * 1e3) : "—") << " | "
        << num((c.seconds.median - c.deliberate) * 1e3) << " |\n";
      total += c.seconds.median;
      waits += c.deliberate;
    }
    o << "| all test cases (sum of medians) | " << num(total * 1e3) << " | " << num(waits * 1e3) << " | "
      << num((total - waits) * 1e3) << " |\n";
  }
  if (!r.notes.empty()) {
    o << "\n";
    for (const std::string& line : r.notes) o << line << "\n";
  }
  return o.str();
}

}  // namespace vekbench
