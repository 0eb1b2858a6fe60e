// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The worker pool that runs the blocks of launches. Threads take chunks of
// block indices from atomic counters of the launch; the stream thread that
// runs the launch takes part too.
#ifndef VEK_EMU_SRC_EXEC_EXECUTOR_H
#define VEK_EMU_SRC_EXEC_EXECUTOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "exec/block.h"
#include "core/sync.h"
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
  };
  struct Slot {
    std::atomic<Job*> job{nullptr};
    std::atomic<int> users{0};
  };
  static constexpr int kSlots = 64;

  explicit Executor(unsigned workers);
  void workerLoop(unsigned id);
  // Runs chunks of `j` until none is left, from share `id` on: 0 for the
  // launching thread, 1.. for workers. True when it ran any.
  static bool runChunksOf(Job& j, unsigned id);
  // What a slot holds while its job is being retired: no worker picks it up
  // and no launch claims it until the last helper has left.
  static Job retiringJob_;
  static bool isJob(const Job* p) { return p != nullptr && p != &retiringJob_; }
  static void runChunk(Job& j, uint64_t first, uint64_t last);

  // Started workers, none before the first launch of more than one block; a
  // pool that could not start all of them (memory or mappings exhausted)
  // tries again at later launches.
  void startWorkers() noexcept;
  const unsigned wanted_;
  std::atomic<unsigned> workers_{0};
  std::mutex startMu_;
  Slot slots_[kSlots];
  std::atomic<uint32_t> published_{0};
  SpinFutexCondition work_;
  std::vector<std::thread> threads_;
};

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_EXECUTOR_H
