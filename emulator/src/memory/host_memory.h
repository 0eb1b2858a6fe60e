// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Page-locked host memory: allocations of vekHostMalloc (mappings of their
// own with a guard page, as device memory) and ranges a program registered.
// Every device reaches it at the same address, so it is one table of its
// own (device -1) that the address space and the checked accesses' snapshot
// look at beside the devices' tables.
#ifndef VEK_EMU_SRC_MEMORY_HOST_MEMORY_H
#define VEK_EMU_SRC_MEMORY_HOST_MEMORY_H

#include "memory/memory.h"

namespace vekemu {

// Never destroyed: host memory outlives device resets and may be freed from
// exit handlers.
MemoryTable& hostMemory();

// A region of hostMemory(): allocated or registered page-locked memory.
inline bool isHostMemory(const Region& r) {
  return r.device < 0 && (r.kind == RegionKind::Heap || r.kind == RegionKind::HostRange);
}

// A host-side copy range that starts in a registered range and goes on into
// the rest of the program's memory: pageable host memory, as on a GPU, not
// a range that runs past a region.
inline bool leavesHostRange(const Region& r, const void* p, size_t size) {
  return r.kind == RegionKind::HostRange && size > r.size - (reinterpret_cast<uintptr_t>(p) - r.base);
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MEMORY_HOST_MEMORY_H
