// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runs the work-items of one block on the calling thread. Work-items switch
// only at __syncthreads(): item 0 starts in a fiber; when it ends without
// reaching a barrier the others run one after another through the kernel's
// runRange on this thread's stack (no fibers), otherwise every item gets a
// fiber of its own and they take turns barrier by barrier.
#ifndef VEK_EMU_SRC_FIBER_H
#define VEK_EMU_SRC_FIBER_H

#include "executor.h"

namespace vekemu {

// Failures (an exception in a work-item, a barrier reached by some items
// only) are recorded in `k` and end the block.
void runBlock(KernelRun& k, const dim3& block);

// Frees the calling thread's fibers and stacks; call before a thread that ran
// blocks ends.
void releaseThreadFibers();

// Bytes of each fiber stack, and of the guard page below it.
size_t fiberStackSize();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_H
