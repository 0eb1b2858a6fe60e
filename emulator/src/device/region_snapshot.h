// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What compiled device code may touch, for its checked accesses: an
// immutable, sorted copy of every device's regions (allocations at their
// requested size, module globals), of page-locked host memory and of the
// loaded objects' static data.
// Readers take no lock: they publish the copy they use in a hazard slot of
// their thread, so a writer frees an old copy only when no reader holds it.
// Allocations and frees only mark the copy stale (memory/region_generation.h);
// the next reader rebuilds.
#ifndef VEK_EMU_SRC_DEVICE_REGION_SNAPSHOT_H
#define VEK_EMU_SRC_DEVICE_REGION_SNAPSHOT_H

#include <cstddef>
#include <cstdint>

namespace vekemu {

enum class SpanKind : uint8_t { Allocation, DeviceVariable, StaticData };

struct Span {
  uintptr_t base = 0;
  size_t size = 0;
  SpanKind kind = SpanKind::Allocation;
  int device = -1;
};

// The span that holds [p, p + size) whole, if any. `recheckImages`: when
// none does, first look whether objects were loaded since (the loader's
// lock; for an access about to be reported).
bool spanHolding(uintptr_t p, size_t size, Span* out, bool recheckImages = false);

// The allocation or device variable nearest to `p` (containing it, or the
// closest one below or above within `reach` bytes).
bool spanNear(uintptr_t p, size_t reach, Span* out);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_DEVICE_REGION_SNAPSHOT_H
