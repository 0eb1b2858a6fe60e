// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One emulated device: its properties and its memory (its streams:
// queue/device_streams.h).
#ifndef VEK_EMU_SRC_DEVICE_DEVICE_H
#define VEK_EMU_SRC_DEVICE_DEVICE_H

#include <string>

#include "core/settings.h"
#include "device_limits.h"
#include "memory/memory.h"
#include "vek/vek_runtime.h"

namespace vekemu {

// The constant-rate counter of every device ticks at 100 MHz.
constexpr int kWallClockRateKHz = 100000;
constexpr int kMaxThreadsPerBlock = 1024;

struct Device {
  Device(int ordinal, const DeviceSetting& s, size_t memoryBytes, unsigned workerThreads);

  const int ordinal;
  const std::string arch;  // as configured, features kept
  vekDeviceProp_t props;
  MemoryTable memory;
};

// Value of a device attribute; false for attributes the runtime does not know.
bool deviceAttribute(const Device& d, vekDeviceAttribute_t attr, int* value);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_DEVICE_DEVICE_H
