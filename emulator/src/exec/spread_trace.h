// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// VEK_EMU_DEBUG=spread: how one launch was spread over the threads, one
// line per launch. Says when each thread started its first chunk and ended
// its last, relative to the launch's start, so a slow launch shows whether
// the threads woke late, shared the blocks unevenly or waited for the last.
#ifndef VEK_EMU_SRC_EXEC_SPREAD_TRACE_H
#define VEK_EMU_SRC_EXEC_SPREAD_TRACE_H

#include <cstdint>
#include <memory>

namespace vekemu {

class SpreadTrace {
 public:
  // `threads`: the launching thread (0) and the workers that may help.
  explicit SpreadTrace(unsigned threads);
  // Thread `id` ran `blocks` blocks from `from` to `to` (monotonic ns).
  void ran(unsigned id, int64_t from, int64_t to, uint64_t blocks);
  void woke(unsigned workers);
  // Writes the line; `chunk`: blocks per hand-out.
  void log(const char* kernel, uint64_t blocks, uint64_t chunk);

 private:
  struct alignas(64) Thread {
    int64_t first = 0, last = 0;
    uint64_t blocks = 0, chunks = 0;
    int cpu = -1;
  };
  const unsigned n_;
  const int64_t start_;
  int64_t woken_ = 0;
  unsigned wokeCount_ = 0;
  std::unique_ptr<Thread[]> threads_;
};

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_SPREAD_TRACE_H
