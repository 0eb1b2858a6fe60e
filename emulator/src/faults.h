// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Deliberate runtime faults (VEK_EMU_FAULT) that show the conformance suite
// catches real breakage. Each one breaks exactly one behaviour.
#ifndef VEK_EMU_SRC_FAULTS_H
#define VEK_EMU_SRC_FAULTS_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vekemu {

enum class Fault : uint32_t {
  EventAtEnqueue,
  UntimedElapsedOk,
  RejectBankEight,
  BarrierNoop,
  NoManagedLast,
  StaleGlobals,
  IgnoreExtra,
  MaxThreadsZero,
  RejectCarveout,
  MultiFirstOnly,
  DropLastBlock,
  UnloadFails,
  Count
};

const char* faultName(Fault f);

// Parses a comma list of fault names; false with `bad` set to the first
// unknown name.
bool parseFaults(const std::string& list, uint32_t* mask, std::string* bad);

extern std::atomic<uint32_t> gFaultMask;

inline bool faultOn(Fault f) {
  return (gFaultMask.load(std::memory_order_relaxed) & (1u << static_cast<uint32_t>(f))) != 0;
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FAULTS_H
