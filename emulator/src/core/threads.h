// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Every thread the runtime starts (stream servers, the worker pool) starts
// here, so what such a thread sets up before its work is said once: its
// signal mask (asynchronous signals blocked, SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGTRAP open, whatever its creator's mask) and its time slice.
#ifndef VEK_EMU_SRC_CORE_THREADS_H
#define VEK_EMU_SRC_CORE_THREADS_H

#include <functional>
#include <thread>
#include <vector>

namespace vekemu {

// Starts `body` on a new runtime thread. Throws std::system_error as
// std::thread does when no thread can be had.
std::thread startRuntimeThread(std::function<void()> body);

// Moves the calling runtime thread off `cpu` to another CPU it may run on.
// Two threads that hand work to each other and share a CPU can only take
// turns; the scheduler does not always part them (a loaded machine has no
// idle CPU that pulls one away), so the runtime's side steps aside. The
// thread's allowed CPUs are the same afterwards.
void moveOffCpu(int cpu);

// Moves the calling runtime thread to `cpu`, leaving its allowed CPUs as
// they were (the scheduler may move it again later). False when `cpu` is
// not one of them or the move was refused.
bool moveToCpu(int cpu);

// The CPUs the calling thread may run on, in ascending order.
std::vector<int> allowedCpus();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_THREADS_H
