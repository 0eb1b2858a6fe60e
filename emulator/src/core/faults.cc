// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/faults.h"

#include "core/text.h"

namespace vekemu {

// Starts nonzero so that anyFault() holds before the settings are read, while faultOn() stays
// false for each named fault.
std::atomic<uint32_t> gFaultMask{kFaultsUnread};

namespace {

// Expanded from the same list as the Fault enum, so a name's index is its bit number.
const char* const kNames[] = {
#define VEK_FAULT(id, name) name,
#include "core/faults.def"
#undef VEK_FAULT
};

}  // namespace

const char* faultName(Fault f) {
  return kNames[static_cast<uint32_t>(f)];
}

// `*mask` is written only on success; repeated names set the same bit.
bool parseFaults(const std::string& list, uint32_t* mask, std::string* bad) {
  uint32_t m = 0;
  for (const std::string& word : splitCommas(list)) {
    uint32_t i = 0;
    while (i < static_cast<uint32_t>(Fault::Count) && word != kNames[i]) ++i;
    if (i == static_cast<uint32_t>(Fault::Count)) {
      *bad = word;
      return false;
    }
    m |= 1u << i;
  }
  *mask = m;
  return true;
}

}  // namespace vekemu
