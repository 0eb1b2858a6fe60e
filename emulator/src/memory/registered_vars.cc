// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory/registered_vars.h"

namespace vekemu {

MemoryTable& registeredVars() {
  // Holds no heap allocations: nothing is charged against its capacity.
  static MemoryTable* t = new MemoryTable(-1, 0);
  return *t;
}

}  // namespace vekemu
