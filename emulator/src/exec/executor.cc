// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "exec/executor.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/debug.h"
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
Executor::Executor(unsigned workers) : wanted_(workers), wakers_(new Waker[workers + 1]) {}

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
      fprintf(stderr,
              "vek: started %u of %u worker threads (%s); launches run on fewer until more can start\n", n,
              wanted_, e.what());
  }
}

void Executor::runChunk(Job& j, uint64_t first, uint64_t last, unsigned id) {
  KernelRun& k = *j.k;
  const int64_t from = j.trace ? monotonicNs() : 0;
  if (!k.failed.load(std::memory_order_relaxed)) runBlocks(k, first, last);
  if (j.trace) j.trace->ran(id, from, monotonicNs(), last - first);
}

void Executor::countDone(Job& j, uint64_t n) {
  if (j.done.fetch_add(n, std::memory_order_acq_rel) + n == j.total) j.finished.notify();
}

bool Executor::runChunksOf(Job& j, unsigned id) {
  return runChunksOf(j, id, [] {});
}

bool Executor::blocksLeft(const Job& j) {
  for (unsigned i = 0; i < j.shares; ++i)
    if (j.share[i].next.load(std::memory_order_relaxed) < j.share[i].end) return true;
  return false;
}

template <typename Between>
bool Executor::runChunksOf(Job& j, unsigned id, Between between) {
  // The device-time bracket and the count of finished blocks are shared by
  // every thread of the launch: once per thread, not once per chunk.
  std::optional<DeviceWork> onDevice;
  uint64_t ran = 0;
  const unsigned first = id % j.shares;
  for (unsigned n = 0; n < j.shares; ++n) {
    Share& sh = j.share[(first + n) % j.shares];
    for (;;) {
      if (sh.next.load(std::memory_order_relaxed) >= sh.end) break;
      const uint64_t b = sh.next.fetch_add(j.chunk, std::memory_order_relaxed);
      if (b >= sh.end) break;
      const uint64_t e = std::min(b + j.chunk, sh.end);
      if (!onDevice) onDevice.emplace();
      runChunk(j, b, e, id);
      ran += e - b;
      between();
    }
  }
  onDevice.reset();
  if (ran) countDone(j, ran);
  return ran != 0;
}

void Executor::leaveParentCpu(unsigned id) {
  const int here = sched_getcpu();
  if (here >= 0 && wakers_[parentOf(id)].cpu.load(std::memory_order_relaxed) == here) moveOffCpu(here);
}

void Executor::wakeChildren(unsigned id) {
  const unsigned want = std::min(wantAwake_.load(std::memory_order_relaxed), wanted_);
  const uint64_t first = firstChildOf(id);
  const unsigned fan = id == 0 ? kRootWakes : kWakeFanOut;
  if (first > want) return;
  const int here = sched_getcpu();
  if (wakers_[id].cpu.load(std::memory_order_relaxed) != here)
    wakers_[id].cpu.store(here, std::memory_order_relaxed);
  for (uint64_t c = first; c < first + fan && c <= want; ++c) wakers_[c].cond.notify(1);
}

void Executor::workerLoop(unsigned id) {
  uint32_t woke = published_.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t seen = published_.load(std::memory_order_acquire);
    if (seen != woke) {
      leaveParentCpu(id);
      wakeChildren(id);
      woke = seen;
    }
    bool did = false;
    for (Slot& s : slots_) {
      if (!isJob(s.job.load(std::memory_order_relaxed))) continue;
      s.users.fetch_add(1, std::memory_order_seq_cst);
      Job* j = s.job.load(std::memory_order_seq_cst);
      if (isJob(j)) did |= runChunksOf(*j, id);
      s.users.fetch_sub(1, std::memory_order_release);
    }
    if (!did)
      wakers_[id].cond.wait([&] { return published_.load(std::memory_order_acquire) != seen; },
                            kWorkerSpinNs);
  }
}

Executor::Slot* Executor::publish(Job& j, unsigned helpers) {
  Slot* slot = nullptr;
  for (Slot& s : slots_) {
    Job* expected = nullptr;
    if (s.job.compare_exchange_strong(expected, &j)) {
      slot = &s;
      break;
    }
  }
  if (!slot) return nullptr;
  // Launches of other streams may want other counts at the same time: the
  // latest count holds, which costs or saves a wake-up only, since every
  // launch can finish on its own thread.
  wantAwake_.store(helpers, std::memory_order_relaxed);
  published_.fetch_add(1, std::memory_order_seq_cst);
  wakeChildren(0);
  if (j.trace) j.trace->woke(std::min(helpers, kRootWakes));
  return slot;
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
    DeviceWork onDevice;
    runChunk(j, 0, blocks, 0);
    return;
  }
  // No more helpers than blocks to share.
  const unsigned helpers = static_cast<unsigned>(std::min<uint64_t>(workers, blocks - 1));
  Job j;
  j.k = &k;
  j.total = blocks;
  const uint32_t items = std::max<uint32_t>(1, k.itemsPerBlock);
  const bool alone = blocks < kAloneItems / items;
  // A launch that starts alone hands out its blocks in pieces of about
  // kAloneCheckItems items from one share: few entries into the blocks'
  // code, a clock read between them, and after the offer few enough chunks
  // that the helpers need no shares of their own.
  j.shares = alone ? 1 : helpers + 1;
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
  j.chunk = alone ? std::max<uint64_t>(1, kAloneCheckItems / items)
                  : std::max<uint64_t>(1, blocks / (uint64_t(j.shares) * 4));
  if (debugOn(DebugCat::Spread)) j.trace.reset(new SpreadTrace(workers + 1));
  Slot* slot = alone ? nullptr : publish(j, helpers);
  bool offered = !alone;
  const int64_t aloneUntil = alone ? monotonicNs() + kAloneNs : 0;
  runChunksOf(j, 0, [&] {
    if (offered || monotonicNs() < aloneUntil || !blocksLeft(j)) return;
    slot = publish(j, helpers);
    offered = true;
  });
  j.finished.wait([&] { return j.done.load(std::memory_order_acquire) == j.total; }, kHostSpinNs);
  if (j.trace) j.trace->log(k.kernelName, blocks, j.chunk);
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
