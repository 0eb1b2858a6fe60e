// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The worker pool that runs the blocks of launches. Threads take chunks of
// block indices from atomic counters of the launch; the stream thread that
// runs the launch takes part too. Sleeping workers are woken as a tree: the
// launching thread wakes two, each of those wakes four more before it
// starts on the blocks, so no thread spends a launch's first microseconds
// waking all the others one by one.
//
// A small launch is done sooner by its own thread alone than the hand-offs
// to helpers take (the job's lines to them, the blocks' data back), and a
// futex wake costs the waker more than such a launch takes: it runs on the
// launching thread, and is offered to the pool only if it still has blocks
// left after kAloneNs.
#ifndef VEK_EMU_SRC_EXEC_EXECUTOR_H
#define VEK_EMU_SRC_EXEC_EXECUTOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "exec/block.h"
#include "exec/spread_trace.h"
#include "vek/vek_runtime.h"

namespace vekemu {

class Executor {
 public:
  static Executor& instance();
  // Runs `blocks` blocks of `k` (block numbers 0..blocks-1); returns when all
  // have finished.
  void run(KernelRun& k, uint64_t blocks);

 private:
  // Each thread that takes part in a launch owns a share of its blocks and
  // runs that first, so a kernel launched again with the same geometry finds
  // its data in the caches of the core that touched it last time; threads
  // that run out take chunks of the other shares.
  struct alignas(64) Share {
    std::atomic<uint64_t> next{0};
    uint64_t end = 0;
  };
  struct Job {
    KernelRun* k;
    uint64_t total;
    uint64_t chunk;
    unsigned shares = 1;
    std::unique_ptr<Share[]> share;
    alignas(64) std::atomic<uint64_t> done{0};
    SpinFutexCondition finished;
    std::unique_ptr<SpreadTrace> trace;  // VEK_EMU_DEBUG=spread
  };
  struct Slot {
    std::atomic<Job*> job{nullptr};
    std::atomic<int> users{0};
  };
  static constexpr int kSlots = 64;

  // The wake-up tree: the launching thread (node 0) wakes workers 1 and 2,
  // every worker wakes the next kWakeFanOut in order. On this machine's
  // virtual CPUs a futex wake of a sleeper costs the waker about 15 us, so
  // the launcher, which has blocks to run, wakes the fewest.
  static constexpr unsigned kRootWakes = 2;
  static constexpr unsigned kWakeFanOut = 4;
  static uint64_t firstChildOf(unsigned id) {
    return id == 0 ? 1 : kRootWakes + uint64_t(id - 1) * kWakeFanOut + 1;
  }
  static unsigned parentOf(unsigned id) {
    return id <= kRootWakes ? 0 : (id - kRootWakes - 1) / kWakeFanOut + 1;
  }
  // A worker's own wake-up, so that a waker wakes exactly the threads it
  // means to.
  struct alignas(64) Waker {
    SpinFutexCondition cond;
    std::atomic<int> cpu{-1};  // where the node ran when it woke its children
  };

  // Launches of fewer work-items start alone. The clock is read after each
  // chunk of about kAloneCheckItems items, so a kernel whose items are slow
  // waits at most that many of them beyond kAloneNs for helpers.
  static constexpr uint64_t kAloneItems = 32 * 1024;
  static constexpr int64_t kAloneNs = 20 * 1000;
  static constexpr uint64_t kAloneCheckItems = 4096;

  explicit Executor(unsigned workers);
  void workerLoop(unsigned id);
  // Wakes node `id`'s children that the latest launch wants.
  void wakeChildren(unsigned id);
  // The scheduler tends to put a woken thread on its waker's CPU, where the
  // two can only take turns: the woken one steps aside.
  void leaveParentCpu(unsigned id);
  // Runs chunks of `j` until none is left, from share `id` on: 0 for the
  // launching thread, 1.. for workers. True when it ran any.
  static bool runChunksOf(Job& j, unsigned id);
  // The same, calling `between()` after each chunk.
  template <typename Between>
  static bool runChunksOf(Job& j, unsigned id, Between between);
  static bool blocksLeft(const Job& j);
  // Makes `j` visible to the workers and wakes those it wants; nullptr when
  // every slot is taken (the launch then finishes on its own thread).
  Slot* publish(Job& j, unsigned helpers);
  // What a slot holds while its job is being retired: no worker picks it up
  // and no launch claims it until the last helper has left.
  static Job retiringJob_;
  static bool isJob(const Job* p) { return p != nullptr && p != &retiringJob_; }
  static void runChunk(Job& j, uint64_t first, uint64_t last, unsigned id);
  // Counts `n` more blocks of `j` finished; the last count wakes the launcher.
  static void countDone(Job& j, uint64_t n);

  // Started workers, none before the first launch of more than one block; a
  // pool that could not start all of them (memory or mappings exhausted)
  // tries again at later launches.
  void startWorkers() noexcept;
  const unsigned wanted_;
  std::atomic<unsigned> workers_{0};
  std::mutex startMu_;
  Slot slots_[kSlots];
  std::atomic<uint32_t> published_{0};
  // Workers the latest launch has blocks for (ids 1..wantAwake_).
  std::atomic<unsigned> wantAwake_{0};
  std::unique_ptr<Waker[]> wakers_;  // by node id: 0 the latest launcher, workers 1..wanted_
  std::vector<std::thread> threads_;
};

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_EXECUTOR_H
