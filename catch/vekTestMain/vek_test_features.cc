// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The harness keeps its own copy of the architecture catalogue: it is built
// against the runtime's public header only.
#include "vek_test_features.hh"

#include <vek/vek_runtime.h>

#include <cstring>
#include <map>

// Answers from fixed tables whether an architecture has a test feature and whether a generic
// target covers it. Names may carry a suffix after a colon; it is cut off before the lookup,
// except in getGenericTarget, which expects the bare name. The numeric value of a CTFeatures entry
// selects its row here, so rows must stay in enum order.
const std::vector<std::unordered_set<std::string>> LyrArchFeatMap = {
    {"vxd150", "vxe110", "vxe130"},  // CT_FEATURE_0
    {"vxd150", "vxe110", "vxe130"},  // CT_FEATURE_1
    {"vxd150", "vxe110", "vxe130"},  // CT_FEATURE_2
};

std::string TrimAndGetKelName(const std::string& archName) {
  // Without a colon, find gives npos and substr keeps the whole name; "vxd150:abc" becomes
  // "vxd150".
  return archName.substr(0, archName.find(':'));
}

bool CheckIfFeatSupported(CTFeatures feature, std::string archName) {
  archName = TrimAndGetKelName(archName);
  const auto index = static_cast<size_t>(feature);
  // A feature without a row counts as unsupported: with three rows, index 3 stops here instead of
  // reading past the end.
  if (index >= LyrArchFeatMap.size()) return false;
  return LyrArchFeatMap[index].count(archName) != 0;
}

bool getGenericTarget(const std::string& archName, std::string& genericTarget) {
  static const std::map<std::string, std::string> genericTargetMap = {
      {"vxa100", "vxa-generic"}, {"vxa110", "vxa-generic"}, {"vxa120", "vxa-generic"},
      {"vxa130", "vxa-generic"}, {"vxa140", "vxa-generic"}, {"vxa150", "vxa-generic"},
      {"vxb100", "vxb-generic"}, {"vxb110", "vxb-generic"}, {"vxb120", "vxb-generic"},
      {"vxb130", "vxb-generic"}, {"vxc100", "vxc-generic"}, {"vxc110", "vxc-generic"},
      {"vxc120", "vxc-generic"}, {"vxc130", "vxc-generic"}, {"vxd100", "vxd-generic"},
      {"vxd110", "vxd-generic"}, {"vxd120", "vxd-generic"}, {"vxd130", "vxd-generic"},
      {"vxd140", "vxd-generic"}, {"vxd150", "vxd-generic"}, {"vxd160", "vxd-generic"},
      {"vxe100", "vxe-generic"}, {"vxe110", "vxe-generic"}, {"vxe120", "vxe-generic"},
      {"vxe130", "vxe-generic"}, {"vxe140", "vxe-generic"}, {"vxe150", "vxe-generic"},
      {"vxf100", "vxf-generic"}, {"vxf110", "vxf-generic"},
  };
  const auto entry = genericTargetMap.find(archName);
  // On a miss genericTarget keeps its old content, so the result must be tested first.
  if (entry == genericTargetMap.end()) return false;
  genericTarget = entry->second;
  return true;
}

bool isGenericTargetSupported(const char* archName, int deviceId) {
  vekDeviceProp_t props;
  // deviceId matters only for a null archName; a given name is judged without asking the runtime.
  if (archName == nullptr) {
    std::memset(&props, 0, sizeof props);
    if (vekGetDeviceProperties(&props, deviceId) != vekSuccess) return false;
    // Bounded copy: a runtime that leaves the field unterminated must not overrun it.
    props.archName[sizeof props.archName - 1] = '\0';
    archName = props.archName;
  }
  std::string name(archName);
  name = name.substr(0, name.find(':'));
  std::string unused;
  return getGenericTarget(name, unused);
}
