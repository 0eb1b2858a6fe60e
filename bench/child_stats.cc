// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "child_stats.h"

#include <cstdio>
#include <sstream>

namespace vekbench {

// Carries measurements between processes as text: the child prints one flushed line per result,
// and the parent turns its captured output back into maps by key. Keys must hold no spaces, since
// parsing splits on them.
void printStats(const std::string& key, const Stats& s) {
  std::printf("%s %d %.17g %.17g %.17g %.17g %.17g\n", key.c_str(), s.samples, s.median, s.p10, s.p90, s.min,
              s.max);
  std::fflush(stdout);
}

void printFailure(const std::string& key, std::string why) {
  // A newline inside the message would start a second record.
  for (char& c : why)
    if (c == '\n') c = ' ';
  std::printf("%s failed %s\n", key.c_str(), why.c_str());
  std::fflush(stdout);
}

ChildStats parseChildStats(const std::string& output, const std::string& who) {
  ChildStats out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key, first;
    fields >> key >> first;
    if (first == "failed") {
      std::getline(fields >> std::ws, out.failures[key]);
      continue;
    }
    Stats s;
    // Reads again from just after the key, because `first` has already swallowed the sample count.
    std::istringstream values(line.substr(key.size()));
    if (!(values >> s.samples >> s.median >> s.p10 >> s.p90 >> s.min >> s.max))
      throw BenchError(who + " printed unreadable results: " + output);
    out.stats[key] = s;
  }
  return out;
}

}  // namespace vekbench
