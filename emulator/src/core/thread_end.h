// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What a runtime thread must free before it ends, while it still runs (the
// block runner's parked fibers, before thread-local destructors that the
// code they ran may need). The code that gives a thread such state
// registers it here; the thread's owner (a stream's server) runs the list,
// without knowing what is on it.
#ifndef VEK_EMU_SRC_CORE_THREAD_END_H
#define VEK_EMU_SRC_CORE_THREAD_END_H

namespace vekemu {

// Adds `fn` to the calling thread's list, once however often it is called.
void atThreadEnd(void (*fn)());

// Runs and clears the calling thread's list, newest first.
void runThreadEnd();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_THREAD_END_H
