// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory/host_memory.h"

#include <cstdint>

namespace vekemu {

MemoryTable& hostMemory() {
  // Bounded by the host's memory alone: the mapping fails first.
  static MemoryTable* t = new MemoryTable(-1, SIZE_MAX);
  return *t;
}

}  // namespace vekemu
