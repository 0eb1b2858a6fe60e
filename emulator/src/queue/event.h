// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Events: a record is an op on a stream that stamps device time
// (core/device_clock.h) when every op queued before it has finished.
#ifndef VEK_EMU_SRC_QUEUE_EVENT_H
#define VEK_EMU_SRC_QUEUE_EVENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/sync.h"
#include "queue/stream.h"

namespace vekemu {

class Event {
 public:
  Event(unsigned flags, int device) : flags(flags), device(device) {}
  const unsigned flags;
  const int device;  // current when it was created; a reset of it ends the event
  bool timed() const { return (flags & vekEventDisableTiming) == 0; }

  // A new record; only the newest one completes the event.
  uint64_t beginRecord() { return issued_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // Record `gen` was reached at `ns`. Records may finish out of order on
  // different streams; the newest one reached so far counts.
  void complete(uint64_t gen, int64_t ns);

  bool everRecorded() const { return issued_.load(std::memory_order_acquire) != 0; }
  bool isComplete() const;
  int64_t timeNs() const { return time_.load(std::memory_order_acquire); }
  uint64_t lastIssued() const { return issued_.load(std::memory_order_acquire); }
  // Waits for the record issued last before the call.
  void wait() { waitFor(lastIssued()); }
  void waitFor(uint64_t gen);

 private:
  std::atomic<uint64_t> issued_{0};
  std::atomic<uint64_t> completed_{0};
  std::atomic<int64_t> time_{0};
  SpinFutexMutex completeMu_;  // completed_ and time_ change together
  SpinFutexCondition signal_;
};

HandleTable<Event>& eventTable();

// Records `e` on `s` (an op that completes it when it runs).
void recordEvent(const std::shared_ptr<Event>& e, const std::shared_ptr<Stream>& s);
// Makes `s` wait for the event's latest record.
void streamWaitEvent(const std::shared_ptr<Stream>& s, const std::shared_ptr<Event>& e);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_QUEUE_EVENT_H
