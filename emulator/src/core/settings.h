// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The VEK_EMU_* environment settings, read once at the first runtime call.
#ifndef VEK_EMU_SRC_CORE_SETTINGS_H
#define VEK_EMU_SRC_CORE_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vekemu {

constexpr int kMaxDevices = 16;
constexpr size_t kDefaultStackBytes = 256 * 1024;
constexpr size_t kMinStackBytes = 64 * 1024;
constexpr size_t kMaxStackBytes = size_t(1) << 30;

struct DeviceSetting {
  std::string arch;  // as given, features kept
  bool managed = true;
};

// VEK_EMU_PLACEMENT: where a stream's server thread runs. Near: it times
// its hand-offs and moves next to the host thread; off: where the scheduler
// puts it; wander: to another CPU after every few hand-offs (for tests of
// the moves themselves).
enum class Placement { Near, Off, Wander };

struct Settings {
  std::vector<DeviceSetting> devices;  // VEK_EMU_DEVICES entries
  size_t memoryBytes = size_t(4) << 30;
  unsigned threads = 1;
  size_t stackBytes = kDefaultStackBytes;  // VEK_EMU_STACK: each work-item's stack
  bool forceFibers = false;                // VEK_EMU_FIBERS=1: block functions are not used
  bool fillShared = false;  // VEK_EMU_SHARED_FILL=1: 0xA5 in dynamic shared memory at every block's start
  Placement placement = Placement::Near;
  uint32_t faultMask = 0;
  uint32_t debugMask = 0;
};

using EnvLookup = std::function<const char*(const char*)>;

// Parses every setting. On failure returns false and sets `why` to one line
// naming the variable and its value.
bool parseSettings(const EnvLookup& env, Settings* out, std::string* why);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_SETTINGS_H
