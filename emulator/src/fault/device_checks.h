// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The runtime side of the checks vekcc's block pass compiles into device
// code: what a work-item may touch, and the faults its compiled checks
// find (a bad access, a trap, a division by zero, a failed assert).
#ifndef VEK_EMU_SRC_FAULT_DEVICE_CHECKS_H
#define VEK_EMU_SRC_FAULT_DEVICE_CHECKS_H

#include <cstddef>

namespace vekemu {

// The calling thread's current block's shared-memory frame: the dynamic
// part as the launch asked for it, and the `staticBytes` of static
// __shared__ variables just below it.
void setBlockShared(const char* dynamicStart, size_t dynamicBytes, size_t staticBytes);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FAULT_DEVICE_CHECKS_H
