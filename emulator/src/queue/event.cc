// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/event.h"

#include <mutex>

#include "core/device_clock.h"
#include "queue/device_streams.h"

namespace vekemu {

// Records are numbered: recordEvent takes the next generation and queues an op that passes it to
// complete() on the stream's thread, while waiters compare their own number with completed_.
// completed_ only grows, so if record 2 finishes before record 1, the late 1 changes neither
// number nor time.
void Event::complete(uint64_t gen, int64_t ns) {
  {
    std::lock_guard<SpinFutexMutex> lock(completeMu_);
    if (gen > completed_.load(std::memory_order_relaxed)) {
      // Stored before completed_, so whoever acquires the new generation also sees its time or a
      // later one.
      time_.store(ns, std::memory_order_release);
      completed_.store(gen, std::memory_order_release);
    }
  }
  signal_.notify();
}

bool Event::isComplete() const {
  // An event never recorded has 0 in both and counts as complete.
  return completed_.load(std::memory_order_acquire) >= issued_.load(std::memory_order_acquire);
}

void Event::waitFor(uint64_t gen) {
  // A newer record also ends the wait: generation 2 releases a waiter for 1.
  signal_.wait([&] { return completed_.load(std::memory_order_acquire) >= gen; }, kHostSpinNs);
}

namespace {

class RecordOp : public StreamOp {
 public:
  explicit RecordOp(std::shared_ptr<Event> e) : event_(std::move(e)) {}
  void setGeneration(uint64_t gen) { gen_ = gen; }
  vekError_t run(std::string*) override {
    event_->complete(gen_, deviceNs());
    return vekSuccess;
  }
  const char* what() const override { return "event record"; }

 private:
  std::shared_ptr<Event> event_;
  uint64_t gen_ = 0;
};

class WaitOp : public StreamOp {
 public:
  // The generation is fixed here, at enqueue, so re-recording the event later doesn't prolong this
  // wait.
  explicit WaitOp(std::shared_ptr<Event> e) : event_(std::move(e)), gen_(event_->lastIssued()) {}
  vekError_t run(std::string*) override {
    event_->waitFor(gen_);
    return vekSuccess;
  }
  const char* what() const override { return "event wait"; }

 private:
  std::shared_ptr<Event> event_;
  uint64_t gen_;
};

}  // namespace

HandleTable<Event>& eventTable() {
  static auto* t = new HandleTable<Event>(HandleKind::Event);
  return *t;
}

void recordEvent(const std::shared_ptr<Event>& e, const std::shared_ptr<Stream>& s) {
  // Everything that can fail comes before the record is issued: an issued
  // record that never ran would keep the event pending for good.
  auto op = std::make_unique<RecordOp>(e);
  op->setGeneration(e->beginRecord());
  enqueueOrdered(s, std::move(op));
}

void streamWaitEvent(const std::shared_ptr<Stream>& s, const std::shared_ptr<Event>& e) {
  // If the record completes just after this check, the queued wait simply returns at once.
  if (!e->everRecorded() || e->isComplete()) return;
  enqueueOrdered(s, std::make_unique<WaitOp>(e));
}

}  // namespace vekemu
