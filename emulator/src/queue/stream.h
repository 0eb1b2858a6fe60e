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
#include "queue/server_placement.h"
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
};

// Work that lives in the queue itself: a plain payload the stream copies in
// at enqueue and hands to `run` on its thread (an ordinary launch needs no
// allocation that way). The payload must be trivially copyable; `run` owns
// whatever it points to.
struct RecordType {
  vekError_t (*run)(void* payload, std::string* why);
  const char* what;
};

// The queue is a ring of cache-line slots. A record takes one slot, or more
// for a larger payload; the first carries the sequence word that publishes
// it, so the server finds the record in the line it polls.
struct alignas(64) RecordSlot {
  static constexpr uint32_t kHeadBytes = 44;  // payload in the first slot
  static constexpr uint32_t kMoreBytes = 56;  // in each further slot
  std::atomic<uint64_t> seq{0};               // ticket of the record that starts here
  union {
    struct {
      const RecordType* type;
      uint16_t bytes;
      uint16_t stamp;  // when the host published it (handOffStamp)
      unsigned char head[kHeadBytes];
    } first;
    unsigned char more[kMoreBytes];
  };
  RecordSlot() : first{} {}
};
static_assert(sizeof(RecordSlot) == 64, "one cache line per slot");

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

  static constexpr uint32_t kSlots = 64;
  static constexpr uint32_t kMaxRecordSlots = 4;
  static constexpr uint32_t kMaxPayload =
      RecordSlot::kHeadBytes + (kMaxRecordSlots - 1) * RecordSlot::kMoreBytes;
  static_assert(kMaxPayload <= UINT16_MAX, "a record's size fits its slot's field");
  // A record's own bytes: the ring also carries its wait on the null stream.
  static constexpr uint32_t kMaxRecordBytes = kMaxPayload - sizeof(uint64_t);

  // Queues `op` behind everything queued before; returns its sequence
  // number. Never fails: callers have already told events about the op.
  uint64_t enqueue(std::unique_ptr<StreamOp> op) noexcept;
  // Queues a record of `bytes` (at most kMaxRecordBytes) behind everything
  // queued before. With `nullStream`, the record first waits for that
  // stream (its device's null stream, which lives as long as the device)
  // to reach `afterNull`.
  uint64_t enqueue(const RecordType& type, const void* payload, uint32_t bytes, Stream* nullStream = nullptr,
                   uint64_t afterNull = 0) noexcept;

  // Sequence numbers count slots: an op is done when everything up to its
  // number is.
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
  // After a record the server waited for: times the hand-off and moves
  // the server nearer to the host when that pays.
  void refreshAllowed() noexcept;
  void place(Placement placement, uint16_t waitFrom, uint16_t seen, uint16_t published, int64_t now);
  void noteDone(uint64_t seq);
  void runRecord(const RecordType& type, void* payload);
  void fail(vekError_t e, const char* why, const char* what) noexcept;

  // Grouped by writer, a cache line each, so the host's enqueue and the
  // stream thread's completion do not keep stealing each other's lines.
  std::thread server_;
  std::mutex errMu_;
  vekError_t error_ = vekSuccess;
  // Set with error_, read first without the lock: a synchronise with no
  // failure then writes nothing the server reads.
  std::atomic<bool> failed_{false};

  alignas(64) std::atomic<uint64_t> enqueued_{0};  // tickets handed out, written by enqueuers
  // The latest completion an enqueuer has seen, so that checking for a free
  // slot rarely reads the server's completion line.
  std::atomic<uint64_t> seenDone_{0};
  // What records with a wait on the null stream wait for; published with them.
  std::atomic<Stream*> nullStream_{nullptr};

  // Of the thread that enqueued or waited last. A line of its own: the
  // server reads it whenever it goes idle, and a read of the enqueuers' line
  // would make their next ticket wait for that line to come back.
  alignas(64) CpuSlot hostCpu_;

  alignas(64) SpinFutexCondition work_;  // the server sleeps here when idle
  CpuSlot serverCpu_;
  std::atomic<bool> stop_{false};
  // The server's own: what it learnt about hand-offs, the CPUs it may use.
  ServerPlacement placement_;
  std::vector<int> allowed_;
  int64_t nextPlace_ = 0;

  alignas(64) std::atomic<uint64_t> completed_{0};  // written by the stream thread
  SpinFutexCondition done_;                         // host and other streams wait for completion

  RecordSlot slots_[kSlots];
};

HandleTable<Stream>& streamTable();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_STREAM_H
