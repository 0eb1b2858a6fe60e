// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "exec/executor.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "core/device_clock.h"
#include "core/threads.h"
#include "device/runtime.h"

namespace vekemu {

Executor::Job Executor::retiringJob_;

Executor& Executor::instance() {
  // VEK_EMU_THREADS counts every thread that runs blocks of one launch: the
  // stream's own thread and the pool.
  static Executor* e = new Executor(runtime().settings.threads - 1);
  return *e;
}

// The pool starts with the first launch of more than one block: a process
// whose kernels all fit in one block (or that never launches) makes no
// worker threads at all.
Executor::Executor(unsigned workers) : wanted_(workers) {}

void Executor::startWorkers() noexcept {
  std::lock_guard<std::mutex> lock(startMu_);
  // A worker that started already runs on this object, so a thread that
  // cannot be made leaves a smaller pool, not an error.
  unsigned n = workers_.load(std::memory_order_relaxed);
  try {
    threads_.reserve(wanted_);
    for (; n < wanted_; ++n) {
      threads_.push_back(startRuntimeThread([this, n] { workerLoop(n + 1); }));
      threads_.back().detach();
      workers_.store(n + 1, std::memory_order_release);
    }
  } catch (const std::exception& e) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      fprintf(stderr, "vek: started %u of %u worker threads (%s); launches run on fewer until more can start\n", n,
              wanted_, e.what());
  }
}

void Executor::runChunk(Job& j, uint64_t first, uint64_t last) {
  DeviceWork onDevice;
  KernelRun& k = *j.k;
  if (!k.failed.load(std::memory_order_relaxed)) runBlocks(k, first, last);
  const uint64_t n = last - first;
  if (j.done.fetch_add(n, std::memory_order_acq_rel) + n == j.total) j.finished.notify();
}

bool Executor::runChunksOf(Job& j, unsigned id) {
  bool did = false;
  const unsigned first = id % j.shares;
  for (unsigned n = 0; n < j.shares; ++n) {
    Share& sh = j.share[(first + n) % j.shares];
    for (;;) {
      if (sh.next.load(std::memory_order_relaxed) >= sh.end) break;
      const uint64_t b = sh.next.fetch_add(j.chunk, std::memory_order_relaxed);
      if (b >= sh.end) break;
      runChunk(j, b, std::min(b + j.chunk, sh.end));
      did = true;
    }
  }
  return did;
}

void Executor::workerLoop(unsigned id) {
  for (;;) {
    const uint32_t seen = published_.load(std::memory_order_acquire);
    bool did = false;
    for (Slot& s : slots_) {
      if (!isJob(s.job.load(std::memory_order_relaxed))) continue;
      s.users.fetch_add(1, std::memory_order_seq_cst);
      Job* j = s.job.load(std::memory_order_seq_cst);
      if (isJob(j)) did |= runChunksOf(*j, id);
      s.users.fetch_sub(1, std::memory_order_release);
    }
    if (!did) work_.wait([&] { return published_.load(std::memory_order_acquire) != seen; }, kWorkerSpinNs);
  }
}

void Executor::run(KernelRun& k, uint64_t blocks) {
  if (blocks == 0) return;
  unsigned workers = workers_.load(std::memory_order_acquire);
  if (workers < wanted_ && blocks > 1) {
    startWorkers();
    workers = workers_.load(std::memory_order_acquire);
  }
  if (blocks == 1 || workers == 0) {
    Job j;
    j.k = &k;
    j.total = blocks;
    j.chunk = blocks;
    runChunk(j, 0, blocks);
    return;
  }
  Job j;
  j.k = &k;
  j.total = blocks;
  j.shares = workers + 1;
  j.share.reset(new Share[j.shares]);
  // Share i starts at i * (blocks / shares) plus one block for each earlier
  // share that takes one of the remainder (blocks * i / shares would
  // overflow on the largest grids, about 2^63 blocks).
  const uint64_t base = blocks / j.shares, extra = blocks % j.shares;
  auto shareStart = [&](uint64_t i) { return base * i + std::min<uint64_t>(i, extra); };
  for (unsigned i = 0; i < j.shares; ++i) {
    j.share[i].next.store(shareStart(i), std::memory_order_relaxed);
    j.share[i].end = shareStart(i + 1);
  }
  j.chunk = std::max<uint64_t>(1, blocks / (uint64_t(j.shares) * 4));
  Slot* slot = nullptr;
  for (Slot& s : slots_) {
    Job* expected = nullptr;
    if (s.job.compare_exchange_strong(expected, &j)) {
      slot = &s;
      break;
    }
  }
  if (slot) {
    published_.fetch_add(1, std::memory_order_release);
    const uint64_t chunks = (blocks + j.chunk - 1) / j.chunk;
    work_.notify(static_cast<int>(std::min<uint64_t>(chunks - 1, workers)));
  }
  runChunksOf(j, 0);
  j.finished.wait([&] { return j.done.load(std::memory_order_acquire) == j.total; }, kHostSpinNs);
  if (slot) {
    slot->job.store(&retiringJob_, std::memory_order_seq_cst);
    // A helper may be preempted between taking the slot and leaving it.
    for (int i = 0; slot->users.load(std::memory_order_seq_cst) != 0; ++i) {
      if (i < 1000)
        cpuRelax();
      else
        sched_yield();
    }
    slot->job.store(nullptr, std::memory_order_release);
  }
}

}  // namespace vekemu
