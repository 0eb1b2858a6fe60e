// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace vekbench {
namespace {

// The plot area is what the margins leave: 760 - 80 - 180 = 500 wide and 440 - 44 - 64 = 332 high.
// The wide right margin holds the legend, the left one the tick labels and the turned axis title.
constexpr double kWidth = 760, kHeight = 440;
constexpr double kLeft = 80, kRight = 180, kTop = 44, kBottom = 64;
// Colours and dashes are picked by the same index, series number modulo 6, so both tables must
// keep six entries. An empty dash string means a solid line.
const char* const kColours[] = {"#d62728", "#1f77b4", "#2ca02c", "#7f7f7f", "#9467bd", "#8c564b"};
const char* const kDashes[] = {"", "", "", "6 4", "2 3", "8 3 2 3"};

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Covers element text only, where all callers here put the result; quotes pass through, so it is
// not enough for an attribute value.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string tickLabel(double v) {
  char buf[32];
  if (v >= 1)
    std::snprintf(buf, sizeof buf, "%g", v);
  else
    std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// The point's figure for series `i`: the median, or the best repetition of
// a bound; 0 when it was not measured.
double value(const Sweep& s, const Sweep::Point& p, size_t i) {
  if (i >= p.values.size() || !p.values[i]) return 0;
  return s.isBound(i) ? p.values[i]->min : p.values[i]->median;
}

}  // namespace

// Works in two passes: the first finds the extents that fix both scales, the second writes the SVG
// text. Later elements paint over earlier ones, so grid and frame come before the data.
std::string renderSvg(const Sweep& s) {
  // Extent of the medians, in the sweep's unit.
  double lo = INFINITY, hi = 0, xlo = INFINITY, xhi = -INFINITY;
  for (const Sweep::Point& p : s.points) {
    xlo = std::min(xlo, p.x);
    xhi = std::max(xhi, p.x);
    for (size_t i = 0; i < p.values.size(); ++i) {
      const double v = value(s, p, i);
      // Zero means not measured, and a logarithmic scale has no place for it. Such a point still
      // widens the x range and keeps its label.
      if (v <= 0) continue;
      lo = std::min(lo, v * s.unit.perSecond);
      hi = std::max(hi, v * s.unit.perSecond);
    }
  }
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
    << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">" << escape(s.title)
    << "</text>\n";
  // With nothing measured, hi is still 0 and lo infinite, so the logarithms below would give no
  // usable scale.
  if (!(hi > 0) || s.points.empty()) {
    o << "<text x=\"" << kWidth / 2 << "\" y=\"" << kHeight / 2
      << "\" text-anchor=\"middle\">no data</text>\n</svg>\n";
    return o.str();
  }
  // The y axis spans whole decades: 3 to 250 gives exponents 0 to 3. If all values are exactly 10,
  // floor and ceil are both 1, and ylo + 1 keeps yOf from dividing by zero.
  const double ylo = std::floor(std::log10(lo)), yhi = std::max(ylo + 1, std::ceil(std::log10(hi)));
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto xOf = [&](double x) {
    // One point, or several at the same x, would divide zero by zero; centre them instead.
    if (xhi <= xlo) return kLeft + plotW / 2;
    const double t = s.logX ? (std::log10(x) - std::log10(xlo)) / (std::log10(xhi) - std::log10(xlo))
                            : (x - xlo) / (xhi - xlo);
    return kLeft + t * plotW;
  };
  // SVG y grows downwards, hence the subtraction. With exponents 0 to 2, the value 10 lands
  // halfway, at 44 + 332 - 166 = 210.
  auto yOf = [&](double v) { return kTop + plotH - (std::log10(v) - ylo) / (yhi - ylo) * plotH; };

  // Axes, decade lines and labels.
  o << "<g stroke=\"#ccc\" stroke-width=\"1\">\n";
  for (double d = ylo; d <= yhi; ++d)
    o << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plotW << "\" y1=\"" << fmt(yOf(std::pow(10, d)))
      << "\" y2=\"" << fmt(yOf(std::pow(10, d))) << "\"/>\n";
  o << "</g>\n";
  for (double d = ylo; d <= yhi; ++d)
    o << "<text x=\"" << kLeft - 8 << "\" y=\"" << fmt(yOf(std::pow(10, d)) + 4) << "\" text-anchor=\"end\">"
      << tickLabel(std::pow(10, d)) << "</text>\n";
  for (const Sweep::Point& p : s.points)
    o << "<text x=\"" << fmt(xOf(p.x)) << "\" y=\"" << kTop + plotH + 18 << "\" text-anchor=\"middle\">"
      << escape(p.label) << "</text>\n";
  o << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
    << "\" fill=\"none\" stroke=\"black\"/>\n";
  o << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kHeight - 18 << "\" text-anchor=\"middle\">"
    << escape(s.xName) << (s.logX ? " (log scale)" : "") << "</text>\n";
  o << "<text transform=\"translate(20," << kTop + plotH / 2
    << ") rotate(-90)\" text-anchor=\"middle\">time, " << s.unit.name
    << " (median; a bound: its best; log scale)</text>\n";

  // One line per series, a dot per measured point; gaps where one is missing.
  for (size_t i = 0; i < s.series.size(); ++i) {
    const char* colour = kColours[i % 6];
    std::string path;
    for (const Sweep::Point& p : s.points) {
      if (value(s, p, i) <= 0) {
        // The trailing space marks a gap, so the next measured point starts a new subpath with M:
        // measured, measured, missing, measured gives "M..L.. M..". Leading gaps leave the path
        // empty, which also starts with M.
        if (!path.empty()) path += " ";
        continue;
      }
      const double v = value(s, p, i) * s.unit.perSecond;
      const bool start = path.empty() || path.back() == ' ';
      path += (start ? "M" : "L") + fmt(xOf(p.x)) + "," + fmt(yOf(v));
      // A point with gaps on both sides yields a bare M, which draws no line; the dot is what
      // shows it.
      o << "<circle cx=\"" << fmt(xOf(p.x)) << "\" cy=\"" << fmt(yOf(v)) << "\" r=\"3\" fill=\"" << colour
        << "\"/>\n";
    }
    o << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\"";
    if (*kDashes[i % 6]) o << " stroke-dasharray=\"" << kDashes[i % 6] << "\"";
    o << "/>\n";
    // Legend rows are 20 apart, starting at y = 58, in series order; a series without any measured
    // point still gets its row.
    const double ly = kTop + 14 + 20 * static_cast<double>(i);
    o << "<line x1=\"" << kLeft + plotW + 14 << "\" x2=\"" << kLeft + plotW + 44 << "\" y1=\"" << ly
      << "\" y2=\"" << ly << "\" stroke=\"" << colour << "\" stroke-width=\"2\"";
    if (*kDashes[i % 6]) o << " stroke-dasharray=\"" << kDashes[i % 6] << "\"";
    o << "/>\n<text x=\"" << kLeft + plotW + 50 << "\" y=\"" << ly + 4 << "\">" << escape(s.series[i])
      << "</text>\n";
  }
  o << "</svg>\n";
  return o.str();
}

}  // namespace vekbench
