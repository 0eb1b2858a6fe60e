// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The process's device address space: every device's memory table, then the
// executable's registered device variables, then page-locked host memory.
// Copies, frees and fault reports look addresses up here; a table itself
// knows only its own device.
#ifndef VEK_EMU_SRC_DEVICE_ADDRESS_SPACE_H
#define VEK_EMU_SRC_DEVICE_ADDRESS_SPACE_H

#include <cstddef>
#include <string>

#include "memory/memory.h"
#include "vek/vek_runtime.h"

namespace vekemu {

// Looks `p` up on every device; true when it lies inside a region.
bool findRegion(const void* p, Region* out);

// As findRegion, also for addresses in the slack or guard page behind an
// allocation (a kernel that ran past its end).
bool findRegionNear(const void* p, Region* out);

// Checks that [p, p+size) lies inside one region. On failure sets `why`
// and returns the error: outside every region -> vekErrorInvalidDevicePointer,
// past the region's end -> vekErrorInvalidValue.
vekError_t checkDeviceRange(const void* p, size_t size, const char* what, std::string* why);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_DEVICE_ADDRESS_SPACE_H
