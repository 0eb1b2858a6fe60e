// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Sleeping in device time (the kernel's __vek_sleep).
#ifndef VEK_EMU_SRC_CORE_DEVICE_SLEEP_H
#define VEK_EMU_SRC_CORE_DEVICE_SLEEP_H

#include <cstdint>

namespace vekemu {

// Returns once `ns` of device time (core/device_clock.h) have passed.
void deviceSleepNs(int64_t ns);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_DEVICE_SLEEP_H
