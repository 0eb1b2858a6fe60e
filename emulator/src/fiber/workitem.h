// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The work-item that runs on this thread right now. One pointer, owned by
// libvek, so kernels of the executable and of loaded modules share it.
#ifndef VEK_EMU_SRC_FIBER_WORKITEM_H
#define VEK_EMU_SRC_FIBER_WORKITEM_H

#include <cstddef>
#include <cstdint>

#include "vek/vek_runtime.h"

namespace vekemu {

// libvek is loaded with the program, so initial-exec TLS is available and
// keeps threadIdx & co. to one memory load.
extern thread_local __vek::WorkItem* tCurrentItem __attribute__((tls_model("initial-exec")));

// True when [p, p + size) lies in the thread's block-function scratch.
bool inBlockScratch(uintptr_t p, size_t size);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_WORKITEM_H
