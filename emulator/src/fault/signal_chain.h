// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The program's own disposition of a signal that libvek's fault handler
// took over, and its delivery the way the kernel would have delivered it:
// SA_SIGINFO, SA_RESETHAND, SA_NODEFER, sa_mask, SIG_IGN and SIG_DFL.
#ifndef VEK_EMU_SRC_FAULT_SIGNAL_CHAIN_H
#define VEK_EMU_SRC_FAULT_SIGNAL_CHAIN_H

#include <signal.h>

namespace vekemu {

// Installs `handler` (SA_SIGINFO | SA_ONSTACK) for `sig` and keeps what the
// program had. False when sigaction refused.
bool takeSignal(int sig, void (*handler)(int, siginfo_t*, void*));

// Hands a signal that is not a work-item's fault to the program's
// disposition kept by takeSignal, from inside libvek's handler.
void chainSignal(int sig, siginfo_t* si, void* ucontext);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FAULT_SIGNAL_CHAIN_H
