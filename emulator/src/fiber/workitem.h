// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The work-item that runs on this thread right now. One pointer, owned by
// libvek, so kernels of the executable and of loaded modules share it.
#ifndef VEK_EMU_SRC_FIBER_WORKITEM_H
#define VEK_EMU_SRC_FIBER_WORKITEM_H

#include "vek/vek_runtime.h"

namespace vekemu {

// libvek is loaded with the program, so initial-exec TLS is available and
// keeps threadIdx & co. to one memory load.
extern thread_local __vek::WorkItem* tCurrentItem __attribute__((tls_model("initial-exec")));

// The index after `*i` in `extent`, x fastest: what __vek::indexIn gives
// for the next linear number, without its divisions.
inline void stepIndex(dim3* i, const dim3& extent) {
  if (++i->x != extent.x) return;
  i->x = 0;
  if (++i->y != extent.y) return;
  i->y = 0;
  ++i->z;
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_WORKITEM_H
