// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/stream.h"

#include <cstdio>
#include <new>

#include "core/errors.h"
#include "core/thread_end.h"
#include "device/device.h"

namespace vekemu {

// The server starts with the stream, so that queueing work later needs
// nothing that can fail.
Stream::Stream(Device* d, unsigned f, bool n) : device(d), flags(f), isNull(n) {
  server_ = std::thread([this] { serve(); });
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
  vekError_t e;
  std::string why;
  try {
    e = op.run(&why);
  } catch (const std::bad_alloc&) {
    e = vekErrorOutOfMemory;
    why = "host memory exhausted";
  } catch (const std::exception& x) {
    e = vekErrorUnknown;
    why = x.what();
  }
  if (e != vekSuccess) fail(e, why, op.what());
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
        runThreadEnd();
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

void Stream::fail(vekError_t e, const std::string& why, const char* what) {
  fprintf(stderr, "vek: %s failed on device %d: %s (%s)\n", what, device->ordinal, why.c_str(),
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

}  // namespace vekemu
