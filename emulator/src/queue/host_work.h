// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Host functions and stream callbacks: user code run on the stream's own
// thread between its earlier and later work. While one runs, the thread is
// marked so that runtime calls from it are refused instead of waiting for
// the very stream that is running them.
#ifndef VEK_EMU_SRC_QUEUE_HOST_WORK_H
#define VEK_EMU_SRC_QUEUE_HOST_WORK_H

#include <memory>

#include "queue/stream.h"
#include "vek/vek_runtime.h"

namespace vekemu {

// True on a stream's thread while it runs a host function or callback.
extern thread_local bool tInHostWork __attribute__((tls_model("initial-exec")));

// Exactly one of `fn` and `callback`. `handle` is what the callback is
// given as its stream (the handle the caller named, null for the null stream).
struct HostWork {
  vekHostFn_t fn = nullptr;
  vekStreamCallback_t callback = nullptr;
  void* userData = nullptr;
  vekStream_t handle = nullptr;
};

// Queues `w` on `s` in stream order (with the null-stream ordering of its
// device). Throws only for want of memory, before anything is queued.
void enqueueHostWork(const std::shared_ptr<Stream>& s, const HostWork& w);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_HOST_WORK_H
