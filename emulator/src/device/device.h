// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One emulated device: its properties, its memory and its streams.
#ifndef VEK_EMU_SRC_DEVICE_DEVICE_H
#define VEK_EMU_SRC_DEVICE_DEVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "core/settings.h"
#include "vek/vek_runtime.h"

namespace vekemu {

class Stream;

// The constant-rate counter of every device ticks at 100 MHz.
constexpr int kWallClockRateKHz = 100000;
constexpr size_t kSharedMemPerBlock = 64 * 1024;
constexpr int kMaxThreadsPerBlock = 1024;

struct Device {
  Device(int ordinal, const DeviceSetting& s, size_t memoryBytes, unsigned workerThreads);

  const int ordinal;
  const std::string arch;  // as configured, features kept
  vekDeviceProp_t props;
  MemoryTable memory;

  // Streams: the null stream (made on first use) and every created stream.
  // `streamOrderMu` serialises enqueues that involve the null stream so
  // the dependencies between it and the blocking streams stay consistent.
  std::mutex streamOrderMu;
  std::shared_ptr<Stream> nullStream;          // guarded by `streamOrderMu`
  std::vector<std::weak_ptr<Stream>> streams;  // guarded by `streamOrderMu`

  std::shared_ptr<Stream> getNullStream();
  std::vector<std::shared_ptr<Stream>> allStreams();
};

// Value of a device attribute; false for attributes the runtime does not know.
bool deviceAttribute(const Device& d, vekDeviceAttribute_t attr, int* value);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_DEVICE_DEVICE_H
