// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Synchronous copies and sets run on the calling thread, outside every
// stream, so draining the queues does not wait for them. They hold a use of
// device memory while they touch it; a free, reset or module unload takes
// the memory away only when no copy on another thread is inside it.
#ifndef VEK_EMU_SRC_MEMORY_MEMORY_USE_H
#define VEK_EMU_SRC_MEMORY_MEMORY_USE_H

#include <mutex>
#include <shared_mutex>

namespace vekemu {

// Held by a copy or set from its last range check to its last byte.
std::shared_lock<std::shared_mutex> useDeviceMemory();
// Held by a free or reset while it unmaps allocations, and by a module
// unload while its globals leave the memory table.
std::unique_lock<std::shared_mutex> unmapDeviceMemory();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MEMORY_MEMORY_USE_H
