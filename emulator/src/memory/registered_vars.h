// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The executable's device variables, registered by vekcc's static
// initialisers: host memory, one object for every device, kept as module
// globals of device -1 in a memory table of their own.
#ifndef VEK_EMU_SRC_MEMORY_REGISTERED_VARS_H
#define VEK_EMU_SRC_MEMORY_REGISTERED_VARS_H

#include "memory/memory.h"

namespace vekemu {

// Registration runs before the runtime is initialised and unregistration in
// exit handlers, so the table stands alone and is never destroyed.
MemoryTable& registeredVars();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MEMORY_REGISTERED_VARS_H
