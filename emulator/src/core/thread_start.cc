// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/thread_start.h"

#include <pthread.h>
#include <signal.h>

namespace vekemu {

namespace {

constexpr int kSynchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Restores the creator's mask however the start ends.
class MaskAll {
 public:
  MaskAll() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~MaskAll() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  MaskAll(const MaskAll&) = delete;
  MaskAll& operator=(const MaskAll&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

std::thread startRuntimeThread(std::function<void()> body) {
  // The new thread starts with everything blocked, so no asynchronous
  // signal reaches it before its first instruction.
  const MaskAll masked;
  return std::thread([body = std::move(body)] {
    sigset_t open;
    sigemptyset(&open);
    for (int s : kSynchronous) sigaddset(&open, s);
    pthread_sigmask(SIG_UNBLOCK, &open, nullptr);
    body();
  });
}

}  // namespace vekemu
