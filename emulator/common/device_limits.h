// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Limits of the emulated device that its compiler enforces too.
#ifndef VEK_EMU_COMMON_DEVICE_LIMITS_H
#define VEK_EMU_COMMON_DEVICE_LIMITS_H

#include <cstddef>

namespace vekemu {

// Shared memory of one block, static and dynamic together.
constexpr size_t kSharedMemPerBlock = 64 * 1024;

}  // namespace vekemu

#endif  // VEK_EMU_COMMON_DEVICE_LIMITS_H
