// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Every thread the runtime starts (stream servers, the worker pool) starts
// here, so what such a thread sets up before its work is said once.
#ifndef VEK_EMU_SRC_CORE_THREADS_H
#define VEK_EMU_SRC_CORE_THREADS_H

#include <functional>
#include <thread>

namespace vekemu {

// Starts `body` on a new runtime thread. Throws std::system_error as
// std::thread does when no thread can be had.
std::thread startRuntimeThread(std::function<void()> body);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_THREADS_H
