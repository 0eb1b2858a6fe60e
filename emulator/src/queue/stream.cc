// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/stream.h"

#include <cstdio>
#include <new>

#include "core/debug.h"
#include "core/thread_start.h"
#include "device/device.h"
#include "core/errors.h"
#include "exec/block.h"
#include "device/runtime.h"

namespace vekemu {

// The server starts with the stream, so that queueing work later needs
// nothing that can fail.
Stream::Stream(Device* d, unsigned f, bool n) : device(d), flags(f), isNull(n) {
  server_ = startRuntimeThread([this] { serve(); });
}

Stream::~Stream() {
  stop_.store(true);
  work_.notify();
  if (server_.joinable()) server_.join();
  while (head_) {
    StreamOp* op = head_;
    head_ = op->next_;
    delete op;
  }
}

uint64_t Stream::enqueue(std::unique_ptr<StreamOp> op) noexcept {
  StreamOp* p = op.release();
  uint64_t seq;
  {
    std::lock_guard<SpinFutexMutex> lock(qmu_);
    if (tail_)
      tail_->next_ = p;
    else
      head_ = p;
    tail_ = p;
    seq = enqueued_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  work_.notify(1);
  return seq;
}

void Stream::waitFor(uint64_t seq, int64_t spinNs) {
  done_.wait([&] { return completed_.load(std::memory_order_acquire) >= seq; }, spinNs);
}

void Stream::runOp(StreamOp& op) {
  // No allocation on the failure paths: memory may be what ran out.
  vekError_t e;
  std::string why;
  try {
    e = op.run(&why);
  } catch (const std::bad_alloc&) {
    fail(vekErrorOutOfMemory, "host memory exhausted", op.what());
    return;
  } catch (const std::exception& x) {
    fail(vekErrorUnknown, x.what(), op.what());
    return;
  }
  if (e != vekSuccess) fail(e, why.c_str(), op.what());
}

void Stream::serve() {
  uint64_t taken = 0;
  for (;;) {
    work_.wait(
        [&] {
          return enqueued_.load(std::memory_order_acquire) > taken || stop_.load(std::memory_order_acquire);
        },
        kServerSpinNs);
    StreamOp* op = nullptr;
    {
      std::lock_guard<SpinFutexMutex> lock(qmu_);
      if (head_) {
        op = head_;
        head_ = op->next_;
        if (!head_) tail_ = nullptr;
      }
    }
    if (!op) {
      if (stop_.load()) {
        releaseThreadFibers();
        return;
      }
      continue;
    }
    ++taken;
    for (const StreamDep& dep : op->deps) dep.stream->waitFor(dep.seq, kServerSpinNs);
    runOp(*op);
    delete op;
    completed_.store(taken, std::memory_order_release);
    done_.notify();
  }
}

void Stream::fail(vekError_t e, const char* why, const char* what) noexcept {
  fprintf(stderr, "vek: %s failed on device %d: %s (%s)\n", what, device->ordinal, why,
          errorName(e) ? errorName(e) : "?");
  std::lock_guard<std::mutex> lock(errMu_);
  if (error_ == vekSuccess) error_ = e;
}

vekError_t Stream::takeError() {
  std::lock_guard<std::mutex> lock(errMu_);
  const vekError_t e = error_;
  error_ = vekSuccess;
  return e;
}

vekError_t Stream::peekError() {
  std::lock_guard<std::mutex> lock(errMu_);
  return error_;
}

HandleTable<Stream>& streamTable() {
  static auto* t = new HandleTable<Stream>(HandleKind::Stream);
  return *t;
}

std::shared_ptr<Stream> resolveStream(vekStream_t h) {
  if (!h) {
    Device* d = currentDevice();
    return d ? d->getNullStream() : nullptr;
  }
  return streamTable().get(handleValue(h));
}

vekError_t liveStream(vekStream_t h, std::shared_ptr<Stream>* out) {
  *out = resolveStream(h);
  VEK_RETURN_IF_CAT(DebugCat::Stream, !h && !*out, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_CAT(DebugCat::Stream, !*out, vekErrorInvalidHandle, "not a live stream");
  return vekSuccess;
}

namespace {

// Records that op waits for `other` up to `seq`. Without memory for the
// record, the host waits here instead: slower, in the same order.
void addDep(StreamOp& op, const std::shared_ptr<Stream>& other, uint64_t seq) noexcept {
  try {
    op.deps.push_back({other, seq});
  } catch (const std::bad_alloc&) {
    other->waitFor(seq);
  }
}

}  // namespace

uint64_t enqueueOrdered(const std::shared_ptr<Stream>& s, std::unique_ptr<StreamOp> op) noexcept {
  if (!s->blocking()) return s->enqueue(std::move(op));
  Device* d = s->device;
  std::lock_guard<std::mutex> lock(d->streamOrderMu);
  if (s->isNull) {
    for (auto& w : d->streams) {
      auto other = w.lock();
      if (!other || !other->blocking()) continue;
      const uint64_t last = other->lastEnqueued();
      if (!other->done(last)) addDep(*op, other, last);
    }
  } else if (d->nullStream) {
    const uint64_t last = d->nullStream->lastEnqueued();
    if (!d->nullStream->done(last)) addDep(*op, d->nullStream, last);
  }
  return s->enqueue(std::move(op));
}

namespace {

vekError_t waitStreams(const std::vector<std::shared_ptr<Stream>>& streams, bool takeErrors) {
  vekError_t first = vekSuccess;
  for (const auto& s : streams) {
    s->waitIdle();
    const vekError_t e = takeErrors ? s->takeError() : vekSuccess;
    if (first == vekSuccess) first = e;
  }
  return first;
}

}  // namespace

vekError_t syncNullStream(Device* d) {
  std::vector<std::shared_ptr<Stream>> streams;
  for (auto& s : d->allStreams())
    if (s->blocking()) streams.push_back(std::move(s));
  return waitStreams(streams, true);
}

vekError_t syncDevice(Device* d) {
  return waitStreams(d->allStreams(), true);
}

void drainDevice(Device* d) {
  waitStreams(d->allStreams(), false);
}

}  // namespace vekemu
