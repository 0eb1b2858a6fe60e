// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Faulting work-items end their launch, not the process. A signal handler
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT), installed at the
// runtime's first call and run on each block-running thread's alternate
// stack, catches a fault of the work-item running there, records it and
// makes the item leave for the block runner; a failed assert in a work-item
// does the same without a signal (device_assert.cc). Faults anywhere else
// get the program's disposition (signal_chain.h). A program that installs
// its own handler later owns the signal: kernel faults then reach it.
#ifndef VEK_EMU_SRC_FAULT_KERNEL_FAULT_H
#define VEK_EMU_SRC_FAULT_KERNEL_FAULT_H

#include <cstddef>
#include <string>

#include "fiber/fiber.h"
#include "vek/vek_runtime.h"

namespace vekemu {

// Installs libvek's handlers, once.
void installFaultHandlers();

// Installs the process's handlers (first time) and an alternate signal
// stack for the calling thread while it lives.
class ThreadFaultGuard {
 public:
  ThreadFaultGuard();
  ~ThreadFaultGuard();
  ThreadFaultGuard(const ThreadFaultGuard&) = delete;
  ThreadFaultGuard& operator=(const ThreadFaultGuard&) = delete;

 private:
  void* altStack_ = nullptr;
  size_t altSize_ = 0;
};

// Where the faulting item was, to name the memory a faulting address hits.
struct FaultSite {
  const char* shared = nullptr;     // the block's dynamic shared memory
  size_t sharedBytes = 0;           // as the launch asked for
  const char* sharedEnd = nullptr;  // its guard page starts here
  size_t staticBytes = 0;           // the frame's __shared__ variables, just below `shared`
  size_t stackBytes = 0;
};

// The launch's error for a fault: vekErrorIllegalAddress for memory faults,
// vekErrorAssert for a failed assert, vekErrorLaunchFailure otherwise.
vekError_t faultError(const ItemFault& f);
// One line: what happened, where, and which memory the address lies in or next to.
std::string describeFault(const ItemFault& f, const FaultSite& site);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FAULT_KERNEL_FAULT_H
