// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The streams of each device: its null stream (made on first use), every
// stream created on it, and the order between them. The null stream waits
// for the device's blocking streams and they wait for it; streams created
// with vekStreamNonBlocking stay out of that.
#ifndef VEK_EMU_SRC_QUEUE_DEVICE_STREAMS_H
#define VEK_EMU_SRC_QUEUE_DEVICE_STREAMS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/device.h"
#include "queue/stream.h"
#include "vek/vek_runtime.h"

namespace vekemu {

class DeviceStreams {
 public:
  explicit DeviceStreams(Device* d) : device_(d) {}
  DeviceStreams(const DeviceStreams&) = delete;
  DeviceStreams& operator=(const DeviceStreams&) = delete;

  std::shared_ptr<Stream> nullStream();
  // The null stream (if made) first, then the live created streams.
  std::vector<std::shared_ptr<Stream>> all();
  void add(const std::shared_ptr<Stream>& s);
  // Forgets `s` and every stream that has ended.
  void remove(const std::shared_ptr<Stream>& s);
  // Forgets every created stream (device reset); the live ones.
  std::vector<std::shared_ptr<Stream>> takeCreated();

  // Queues `op` on `s`, one of this device's streams, adding the null-stream
  // dependencies. Never fails.
  uint64_t enqueueOrdered(const std::shared_ptr<Stream>& s, std::unique_ptr<StreamOp> op) noexcept;
  // As enqueueOrdered for a record; returns 0 and queues nothing when the
  // record would have to wait for other streams than the null stream (the
  // null stream behind busy blocking streams): queue a StreamOp then.
  uint64_t tryEnqueueOrdered(const std::shared_ptr<Stream>& s, const RecordType& type, const void* payload,
                             uint32_t bytes) noexcept;

 private:
  Device* const device_;
  // Serialises enqueues that involve the null stream so the dependencies
  // between it and the blocking streams stay consistent.
  std::mutex orderMu_;
  std::shared_ptr<Stream> null_;                // guarded by orderMu_
  std::vector<std::weak_ptr<Stream>> created_;  // guarded by orderMu_
};

// The stream set of a device (valid after the runtime is initialised).
DeviceStreams& streamsOf(const Device& d);

// The stream a handle names (null: the current device's null stream);
// nullptr for handles that are not live streams.
std::shared_ptr<Stream> resolveStream(vekStream_t h);
// As resolveStream, as an entry point's check: vekErrorNoDevice for the null
// stream without devices, vekErrorInvalidHandle for anything not live.
vekError_t liveStream(vekStream_t h, std::shared_ptr<Stream>* out);

// Queues `op` on `s`, adding the null-stream dependencies of its device.
// Never fails.
uint64_t enqueueOrdered(const std::shared_ptr<Stream>& s, std::unique_ptr<StreamOp> op) noexcept;
uint64_t tryEnqueueOrdered(const std::shared_ptr<Stream>& s, const RecordType& type, const void* payload,
                           uint32_t bytes) noexcept;

// What a synchronous call on the null stream waits for: the null stream and
// every blocking stream of the device. Returns the first pending error.
vekError_t syncNullStream(Device* d);
// As syncNullStream, leaving errors pending (a copy that reads or writes
// another device's memory waits for that device's work too).
void waitNullStream(Device* d);
// Waits for all streams of the device; the first pending error.
vekError_t syncDevice(Device* d);
// As syncDevice, leaving errors pending (free, unload, reset).
void drainDevice(Device* d);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_DEVICE_STREAMS_H
