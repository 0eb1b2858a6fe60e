// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Every thread libvek starts: asynchronous signals blocked, so that a
// program's sigwait or its own threads get them, and the synchronous ones
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) open, so that a kernel fault
// reaches the fault handler, whatever mask the thread's creator had.
#ifndef VEK_EMU_SRC_CORE_THREAD_START_H
#define VEK_EMU_SRC_CORE_THREAD_START_H

#include <functional>
#include <thread>

namespace vekemu {

// As std::thread(body); throws std::system_error when no thread can be made.
std::thread startRuntimeThread(std::function<void()> body);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_THREAD_START_H
