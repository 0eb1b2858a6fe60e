// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Contexts: a device bound to the calling thread. Creating one makes it
// current and selects its device.
#ifndef VEK_EMU_SRC_CORE_CONTEXT_H
#define VEK_EMU_SRC_CORE_CONTEXT_H

#include <cstdint>

#include "core/handles.h"

namespace vekemu {

struct Context {
  int device = 0;
  unsigned flags = 0;
};

HandleTable<Context>& contextTable();
uint64_t currentContext();
void setCurrentContext(uint64_t h);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_CONTEXT_H
