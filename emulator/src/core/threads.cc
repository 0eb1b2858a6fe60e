// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/threads.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace vekemu {

std::thread startRuntimeThread(std::function<void()> body) {
  return std::thread([body = std::move(body)] { body(); });
}

void moveOffCpu(int cpu) {
  cpu_set_t allowed;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return;
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed) || CPU_COUNT(&allowed) < 2) return;
  cpu_set_t away = allowed;
  CPU_CLR(cpu, &away);
  // The kernel migrates the thread before the call returns.
  if (pthread_setaffinity_np(pthread_self(), sizeof away, &away) != 0) return;
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}

}  // namespace vekemu
