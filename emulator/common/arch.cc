// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "arch.h"

#include <cctype>

namespace vekemu {

// The table is built on the first call and lives until the program exits, so callers may keep the
// reference. knownArchList lists the names in this order.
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

// Without a colon find returns npos and substr then yields the whole name; a name that starts with
// a colon gives an empty base.
std::string archBaseName(const std::string& name) {
  return name.substr(0, name.find(':'));
}

// Only specific names are searched, so "vxd-generic" has no family here and isKnownArch is false
// for it; isGenericFamily is the test for such names.
std::string archFamily(const std::string& name) {
  const std::string base = archBaseName(name);
  for (const auto& f : archCatalogue())
    for (const char* n : f.names)
      if (base == n) return f.family;
  return {};
}

bool isKnownArch(const std::string& name) {
  return !archFamily(name).empty();
}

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
    const std::string feat =
        name.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    // A word needs at least one character plus its sign, so "vxd120:" and "vxd120:+" fail here,
    // and back() below is not called on an empty string.
    if (feat.size() < 2) return false;
    const char sign = feat.back();
    if (sign != '+' && sign != '-') return false;
    for (size_t i = 0; i + 1 < feat.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(feat[i])) && feat[i] != '_') return false;
    pos = next;
  }
  return true;
}

const std::vector<const char*>& knownArchFeatures() {
  static const std::vector<const char*> features = {"ecc", "sramecc", "xnack"};
  return features;
}

// `why` must point to a string: it is written without a null test on failure and left alone on
// success.
bool archFeaturesValid(const std::string& name, std::string* why) {
  if (!archFeaturesWellFormed(name)) {
    *why = "malformed feature list in \"" + name + "\" (features are written NAME:feature+ or NAME:feature-)";
    return false;
  }
  std::vector<std::string> seen;
  for (size_t pos = name.find(':'); pos != std::string::npos;) {
    const size_t next = name.find(':', pos + 1);
    // The form check has ensured a trailing sign, which the 2 drops along with the colon. For
    // "vxd120:ecc+" pos is 6 and the size 11, so 11 - 6 - 2 = 3 characters remain, "ecc".
    const std::string feat = name.substr(pos + 1, (next == std::string::npos ? name.size() : next) - pos - 2);
    bool known = false;
    for (const char* f : knownArchFeatures()) known = known || feat == f;
    if (!known) {
      std::string list;
      for (const char* f : knownArchFeatures()) list += (list.empty() ? "" : " ") + std::string(f);
      *why = "unknown feature \"" + feat + "\" in \"" + name + "\" (known features: " + list + ")";
      return false;
    }
    // The names are compared without their signs, so "ecc+" followed by "ecc-" counts as a repeat.
    for (const auto& s : seen) {
      if (s == feat) {
        *why = "feature \"" + feat + "\" is given more than once in \"" + name + "\"";
        return false;
      }
    }
    seen.push_back(feat);
    pos = next;
  }
  return true;
}

int archMatch(const std::string& imageArch, const std::string& deviceArch) {
  const std::string image = archBaseName(imageArch);
  if (image == archBaseName(deviceArch)) return 2;
  const std::string family = archFamily(deviceArch);
  // An unknown device has an empty family; without the empty test, an image whose base name is
  // empty would rank 1 for it.
  return !family.empty() && image == family ? 1 : 0;
}

int bestArchMatch(const std::vector<std::string>& imageArchs, const std::string& deviceArch) {
  int best = -1, bestRank = 0;
  for (size_t i = 0; i < imageArchs.size(); ++i) {
    const int rank = archMatch(imageArchs[i], deviceArch);
    // Strictly greater keeps the earliest of equal ranks, and with bestRank starting at 0 an image
    // that does not match is not chosen.
    if (rank > bestRank) {
      best = static_cast<int>(i);
      bestRank = rank;
    }
  }
  return best;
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
