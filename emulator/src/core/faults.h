// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Deliberate runtime faults (VEK_EMU_FAULT) that show the conformance suite
// catches real breakage. Each one breaks exactly one behaviour.
#ifndef VEK_EMU_SRC_CORE_FAULTS_H
#define VEK_EMU_SRC_CORE_FAULTS_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vekemu {

enum class Fault : uint32_t {
#define VEK_FAULT(id, name) id,
#include "core/faults.def"
#undef VEK_FAULT
  Count
};

const char* faultName(Fault f);

// Parses a comma list of fault names; false with `bad` set to the first
// unknown name.
bool parseFaults(const std::string& list, uint32_t* mask, std::string* bad);

// Until the runtime has read its settings the mask holds kFaultsUnread
// alone, so that an entry point called first takes its faulty variant,
// which asks faultOn() only once the runtime is up.
constexpr uint32_t kFaultsUnread = 1u << 31;
static_assert(static_cast<uint32_t>(Fault::Count) < 31, "fault bits stay below kFaultsUnread");
extern std::atomic<uint32_t> gFaultMask;

// True when VEK_EMU_FAULT names any fault (or before the settings are read):
// the one branch a run without faults pays at each entry point that has a
// faulty variant (faults_api.cc).
inline bool anyFault() {
  return __builtin_expect(gFaultMask.load(std::memory_order_relaxed) != 0, 0);
}

inline bool faultOn(Fault f) {
  return __builtin_expect(
      (gFaultMask.load(std::memory_order_relaxed) & (1u << static_cast<uint32_t>(f))) != 0, 0);
}

// The faults that act inside the runtime, where no entry point sees them;
// every other one lives in faults_api.cc.
// __syncthreads() returns at once (barrier.cc).
inline bool faultBarrierNoop() {
  return faultOn(Fault::BarrierNoop);
}
// Every launch runs one block less than its grid (launch.cc).
inline bool faultDropLastBlock() {
  return faultOn(Fault::DropLastBlock);
}
// An extended launch's start event completes when queued, not when the
// kernel starts (launch.cc).
inline bool faultStartAtEnqueue() {
  return faultOn(Fault::EventAtEnqueue);
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_FAULTS_H
