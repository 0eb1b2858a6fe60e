// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device time: one monotonic clock for every device and stream. It runs like
// the host's monotonic clock but leaves out the time in which the host kept
// the device's work off the CPUs, so a loaded host does not stretch a kernel's
// clock or its events (a GPU's clock does not stop for the host's load).
#ifndef VEK_EMU_SRC_CORE_DEVICE_CLOCK_H
#define VEK_EMU_SRC_CORE_DEVICE_CLOCK_H

#include <cstdint>

namespace vekemu {

// Nanoseconds of device time. Monotonic across all threads: a read that
// happens after another never returns less.
int64_t deviceNs();

// Marks the calling thread as running device work (blocks of a launch) for
// its lifetime. Only the run-queue waits of such threads are left out of
// device time. Nests.
class DeviceWork {
 public:
  DeviceWork();
  ~DeviceWork();
  DeviceWork(const DeviceWork&) = delete;
  DeviceWork& operator=(const DeviceWork&) = delete;
};

// Host time left out of device time so far, in ns (tests and benchmarks).
int64_t deviceClockWithheldNs();

// False when the host gives no per-thread run-queue delays
// (/proc/thread-self/schedstat); device time is then the host's.
bool deviceClockCorrects();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_DEVICE_CLOCK_H
