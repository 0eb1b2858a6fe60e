// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Splitting of the comma lists that settings are written in.
#ifndef VEK_EMU_SRC_CORE_TEXT_H
#define VEK_EMU_SRC_CORE_TEXT_H

#include <string>
#include <vector>

namespace vekemu {

// Every word between commas, empty ones included ("" gives one empty word).
inline std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t end = s.find(',', pos);
    out.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_TEXT_H
