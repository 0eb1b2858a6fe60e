// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "arch.h"

#include <cctype>

namespace vekemu {

const std::vector<ArchFamily>& archCatalogue() {
  static const std::vector<ArchFamily> cat = {
      {"vxa-generic", {"vxa100", "vxa110", "vxa120", "vxa130", "vxa140", "vxa150"}},
      {"vxb-generic", {"vxb100", "vxb110", "vxb120", "vxb130"}},
      {"vxc-generic", {"vxc100", "vxc110", "vxc120", "vxc130"}},
      {"vxd-generic", {"vxd100", "vxd110", "vxd120", "vxd130", "vxd140", "vxd150", "vxd160"}},
      {"vxe-generic", {"vxe100", "vxe110", "vxe120", "vxe130", "vxe140", "vxe150"}},
      {"vxf-generic", {"vxf100", "vxf110"}},
  };
  return cat;
}

std::string archBaseName(const std::string& name) { return name.substr(0, name.find(':')); }

std::string archFamily(const std::string& name) {
  const std::string base = archBaseName(name);
  for (const auto& f : archCatalogue())
    for (const char* n : f.names)
      if (base == n) return f.family;
  return {};
}

bool isKnownArch(const std::string& name) { return !archFamily(name).empty(); }

bool isGenericFamily(const std::string& name) {
  const std::string base = archBaseName(name);
  for (const auto& f : archCatalogue())
    if (base == f.family) return true;
  return false;
}

bool archFeaturesWellFormed(const std::string& name) {
  size_t pos = name.find(':');
  while (pos != std::string::npos) {
    const size_t next = name.find(':', pos + 1);
    const std::string feat = name.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    if (feat.size() < 2) return false;
    const char sign = feat.back();
    if (sign != '+' && sign != '-') return false;
    for (size_t i = 0; i + 1 < feat.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(feat[i])) && feat[i] != '_') return false;
    pos = next;
  }
  return true;
}

std::string knownArchList() {
  std::string out;
  for (const auto& f : archCatalogue()) {
    for (const char* n : f.names) {
      if (!out.empty()) out += ' ';
      out += n;
    }
    out += ' ';
    out += f.family;
  }
  return out;
}

}  // namespace vekemu
