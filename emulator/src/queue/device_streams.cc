// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/device_streams.h"

#include <new>

#include "core/debug.h"
#include "core/errors.h"
#include "device/runtime.h"

namespace vekemu {

// Keeps the streams of each device and orders work between its null stream and its blocking
// streams. An enqueue looks up the device's set, notes under orderMu_ which unfinished work on the
// other side must come first, and queues the operation before letting go of the lock. The null
// stream is made on first use and owned here, while created streams are held weakly, so walks over
// them skip those already gone. The waiting functions copy the list first and wait without the
// lock.
std::shared_ptr<Stream> DeviceStreams::nullStream() {
  std::lock_guard<std::mutex> lock(orderMu_);
  if (!null_) null_ = std::make_shared<Stream>(device_, vekStreamDefault, true);
  return null_;
}

// The returned references keep the streams alive while the caller waits on them after the lock is
// released.
std::vector<std::shared_ptr<Stream>> DeviceStreams::all() {
  std::vector<std::shared_ptr<Stream>> out;
  std::lock_guard<std::mutex> lock(orderMu_);
  if (null_) out.push_back(null_);
  for (auto& w : created_)
    if (auto s = w.lock()) out.push_back(std::move(s));
  return out;
}

void DeviceStreams::add(const std::shared_ptr<Stream>& s) {
  std::lock_guard<std::mutex> lock(orderMu_);
  created_.push_back(s);
}

// Entries whose stream has already gone are swept out in the same pass.
void DeviceStreams::remove(const std::shared_ptr<Stream>& s) {
  std::lock_guard<std::mutex> lock(orderMu_);
  for (auto it = created_.begin(); it != created_.end();) {
    auto p = it->lock();
    if (!p || p == s)
      it = created_.erase(it);
    else
      ++it;
  }
}

std::vector<std::shared_ptr<Stream>> DeviceStreams::takeCreated() {
  std::vector<std::shared_ptr<Stream>> out;
  std::lock_guard<std::mutex> lock(orderMu_);
  for (auto& w : created_)
    if (auto s = w.lock()) out.push_back(std::move(s));
  created_.clear();
  return out;
}

namespace {

// Records that op waits for `other` up to `seq`. Without memory for the
// record, the host waits here instead: slower, in the same order.
void addDep(StreamOp& op, const std::shared_ptr<Stream>& other, uint64_t seq) noexcept {
  try {
    op.deps.push_back({other, seq});
  } catch (const std::bad_alloc&) {
    // Callers hold orderMu_, so this wait also holds up other ordered enqueues on the device.
    other->waitFor(seq);
  }
}

}  // namespace

uint64_t DeviceStreams::enqueueOrdered(const std::shared_ptr<Stream>& s,
                                       std::unique_ptr<StreamOp> op) noexcept {
  // Non-blocking streams take no part in the ordering, so they need no lock.
  if (!s->blocking()) return s->enqueue(std::move(op));
  // Held until the operation is queued: otherwise a null stream operation and a blocking stream
  // operation could each read the other's last number too early, and neither would wait.
  std::lock_guard<std::mutex> lock(orderMu_);
  if (s->isNull) {
    for (auto& w : created_) {
      auto other = w.lock();
      if (!other || !other->blocking()) continue;
      const uint64_t last = other->lastEnqueued();
      // With one stream at 7 unfinished and another at 4 done, the operation waits for the first
      // up to 7 and ignores the second.
      if (!other->done(last)) addDep(*op, other, last);
    }
  } else if (null_) {
    const uint64_t last = null_->lastEnqueued();
    if (!null_->done(last)) addDep(*op, null_, last);
  }
  return s->enqueue(std::move(op));
}

uint64_t DeviceStreams::tryEnqueueOrdered(const std::shared_ptr<Stream>& s, const RecordType& type,
                                          const void* payload, uint32_t bytes) noexcept {
  if (!s->blocking()) return s->enqueue(type, payload, bytes);
  std::lock_guard<std::mutex> lock(orderMu_);
  uint64_t afterNull = 0;
  if (s->isNull) {
    // A blocking stream may be destroyed once idle, so a record keeps no
    // pointer to one: an op with its references does that.
    for (auto& w : created_) {
      auto other = w.lock();
      // Returning 0 here leaves the record unqueued.
      if (other && other->blocking() && !other->done(other->lastEnqueued())) return 0;
    }
  } else if (null_) {
    // The null stream lives as long as its device.
    const uint64_t last = null_->lastEnqueued();
    // If the null stream's last number is 5 and still running, the record waits for 5; if it has
    // finished, afterNull stays 0.
    if (!null_->done(last)) afterNull = last;
  }
  return s->enqueue(type, payload, bytes, null_.get(), afterNull);
}

DeviceStreams& streamsOf(const Device& d) {
  // Built once from the device list, which never changes after
  // initialisation; never destroyed, like the runtime.
  static const std::vector<DeviceStreams*>* sets = [] {
    auto* v = new std::vector<DeviceStreams*>;
    for (auto& dev : runtime().devices) v->push_back(new DeviceStreams(dev.get()));
    return v;
  }();
  // The sets are in device list order, so a device's ordinal must be its position in that list.
  return *(*sets)[d.ordinal];
}

std::shared_ptr<Stream> resolveStream(vekStream_t h) {
  if (!h) {
    Device* d = currentDevice();
    return d ? streamsOf(*d).nullStream() : nullptr;
  }
  return streamTable().get(handleValue(h));
}

vekError_t liveStream(vekStream_t h, std::shared_ptr<Stream>* out) {
  *out = resolveStream(h);
  // Tested first, so that a null handle without a device is not reported as a bad handle.
  VEK_RETURN_IF_CAT(DebugCat::Stream, !h && !*out, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_CAT(DebugCat::Stream, !*out, vekErrorInvalidHandle, "not a live stream");
  return vekSuccess;
}

uint64_t enqueueOrdered(const std::shared_ptr<Stream>& s, std::unique_ptr<StreamOp> op) noexcept {
  return streamsOf(*s->device).enqueueOrdered(s, std::move(op));
}

uint64_t tryEnqueueOrdered(const std::shared_ptr<Stream>& s, const RecordType& type, const void* payload,
                           uint32_t bytes) noexcept {
  return streamsOf(*s->device).tryEnqueueOrdered(s, type, payload, bytes);
}

namespace {

vekError_t waitStreams(const std::vector<std::shared_ptr<Stream>>& streams, bool takeErrors) {
  vekError_t first = vekSuccess;
  for (const auto& s : streams) {
    s->waitIdle();
    const vekError_t e = takeErrors ? s->takeError() : vekSuccess;
    // The loop goes on after an error so that every stream is waited for; the earliest in list
    // order is returned.
    if (first == vekSuccess) first = e;
  }
  return first;
}

}  // namespace

vekError_t syncNullStream(Device* d) {
  std::vector<std::shared_ptr<Stream>> streams;
  for (auto& s : streamsOf(*d).all())
    if (s->blocking()) streams.push_back(std::move(s));
  return waitStreams(streams, true);
}

void waitNullStream(Device* d) {
  for (auto& s : streamsOf(*d).all())
    if (s->blocking()) s->waitIdle();
}

vekError_t syncDevice(Device* d) {
  return waitStreams(streamsOf(*d).all(), true);
}

// Unlike waitNullStream, this waits for non-blocking streams too. Errors are not taken, so a later
// sync can still report them.
void drainDevice(Device* d) {
  waitStreams(streamsOf(*d).all(), false);
}

}  // namespace vekemu
