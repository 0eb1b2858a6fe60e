// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "launch_log.h"

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace blockpath {

// A line reads "vek[launch]: kernel NAME grid (..) block (..) shared N on
// device D[ (null stream)] (WAY)".
std::string loggedPath(const std::string& log, const std::string& kernel) {
  static const std::string kStart = "vek[launch]: kernel ";
  static const std::string kDevice = " on device ";
  static const std::string kNull = " (null stream)";
  std::string way;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, kStart.size(), kStart) != 0) continue;
    const size_t nameEnd = line.find(' ', kStart.size());
    if (nameEnd == std::string::npos) continue;
    // A substring match lets a plain function name find its mangled form in the log.
    if (line.substr(kStart.size(), nameEnd - kStart.size()).find(kernel) == std::string::npos) continue;
    size_t at = line.find(kDevice, nameEnd);
    if (at == std::string::npos) continue;
    at += kDevice.size();
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // Here at may equal the line's length; compare accepts that position, finds no match, and the
    // next test drops the line.
    if (line.compare(at, kNull.size(), kNull) == 0) at += kNull.size();
    if (line.compare(at, 2, " (") != 0 || line.back() != ')') continue;
    // Skips the space and opening bracket and drops the closing one: for " (block function)", 17
    // characters, it keeps 14. The loop goes on, so a later launch replaces an earlier one.
    way = line.substr(at + 2, line.size() - at - 3);
  }
  return way;
}

bool compiledWithBlockFunctions() {
  return VEK_BLOCKPATH_HAVE_PASS && !VEK_BLOCKPATH_FIBERS_BUILD;
}

std::string reasonWithoutBlockFunctions() {
  if (!VEK_BLOCKPATH_HAVE_PASS) return "compiled without vekcc's block pass";
  if (VEK_BLOCKPATH_FIBERS_BUILD) return "VEKCC_FIBERS=1 when compiled";
  return {};
}

std::string uniformPath() {
  // The build's reason comes first, because without block functions the runtime settings below
  // make no difference.
  if (!compiledWithBlockFunctions()) return "fibers: " + reasonWithoutBlockFunctions();
  const char* fibers = std::getenv("VEK_EMU_FIBERS");
  // Only the exact value 1 counts; an unset variable must be ruled out before the string is built
  // from it.
  if ((fibers && std::string(fibers) == "1") || faultActive("barrier-noop"))
    return "fibers: asked for by a setting or fault";
  return "block function";
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

bool containsNoCase(const std::string& s, const std::string& part) {
  auto lower = [](std::string v) {
    // Taking unsigned char matters, since tolower is undefined for negative values other than EOF.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return v;
  };
  return contains(lower(s), lower(part));
}

}  // namespace blockpath
