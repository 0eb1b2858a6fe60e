// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A count of the changes to any device's regions (allocations, frees,
// module globals), so that copies of them (the snapshot the compiled
// checks read, device/region_snapshot.h) know when they are stale.
#ifndef VEK_EMU_SRC_MEMORY_REGION_GENERATION_H
#define VEK_EMU_SRC_MEMORY_REGION_GENERATION_H

#include <cstdint>

namespace vekemu {

// Called by the memory tables after every change of their regions.
void regionsChanged();
uint64_t regionGeneration();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MEMORY_REGION_GENERATION_H
