// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Streams: in-order queues of device work, each served by a thread of its
// own so the host returns from an enqueue at once. How the streams of one
// device are ordered with each other: device_streams.h.
#ifndef VEK_EMU_SRC_QUEUE_STREAM_H
#define VEK_EMU_SRC_QUEUE_STREAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/handles.h"
#include "core/sync.h"
#include "vek/vek_runtime.h"

namespace vekemu {

struct Device;
class Stream;

// Work on a stream may wait for work on another (null-stream ordering).
struct StreamDep {
  std::shared_ptr<Stream> stream;
  uint64_t seq;
};

class StreamOp {
 public:
  virtual ~StreamOp() = default;
  // Runs on the stream's thread once every earlier op (and dependency) is
  // done. A failure is kept on the stream until a synchronising call reads it.
  virtual vekError_t run(std::string* why) = 0;
  virtual const char* what() const = 0;
  std::vector<StreamDep> deps;

 private:
  friend class Stream;
  StreamOp* next_ = nullptr;  // the stream's queue
};

class Stream {
 public:
  Stream(Device* device, unsigned flags, bool isNull);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Device* const device;
  const unsigned flags;
  const bool isNull;

  bool blocking() const { return isNull || (flags & vekStreamNonBlocking) == 0; }

  // Queues `op` behind everything queued before; returns its sequence
  // number. Never fails: callers have already told events about the op.
  uint64_t enqueue(std::unique_ptr<StreamOp> op) noexcept;

  uint64_t lastEnqueued() const { return enqueued_.load(std::memory_order_acquire); }
  uint64_t lastCompleted() const { return completed_.load(std::memory_order_acquire); }
  bool done(uint64_t seq) const { return lastCompleted() >= seq; }
  // Waits (spinning first) until op `seq` has finished.
  void waitFor(uint64_t seq, int64_t spinNs = kHostSpinNs);
  void waitIdle() { waitFor(lastEnqueued()); }

  // The first failure of asynchronous work since the last call; cleared.
  vekError_t takeError();
  vekError_t peekError();

 private:
  void serve();
  void runOp(StreamOp& op);
  void fail(vekError_t e, const std::string& why, const char* what);

  // Grouped by writer, a cache line each, so the host's enqueue and the
  // stream thread's completion do not keep stealing each other's lines.
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::mutex errMu_;
  vekError_t error_ = vekSuccess;

  alignas(64) SpinFutexMutex qmu_;  // the queue: a list, so queueing allocates nothing
  StreamOp* head_ = nullptr;
  StreamOp* tail_ = nullptr;

  alignas(64) std::atomic<uint64_t> enqueued_{0};  // written by enqueuers
  SpinFutexCondition work_;                        // server waits for ops

  alignas(64) std::atomic<uint64_t> completed_{0};  // written by the stream thread
  SpinFutexCondition done_;                         // host and other streams wait for completion
};

HandleTable<Stream>& streamTable();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_STREAM_H
