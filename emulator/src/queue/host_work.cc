// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/host_work.h"

#include "queue/device_streams.h"

namespace vekemu {

thread_local bool tInHostWork __attribute__((tls_model("initial-exec"))) = false;

namespace {

class HostWorkOp : public StreamOp {
 public:
  // The op lives in the stream's ring, and a stream ends only once its ring
  // is empty: a plain pointer cannot outlive it.
  HostWorkOp(Stream* s, const HostWork& w) : stream_(s), work_(w) {}

  vekError_t run(std::string* why) override {
    // Read before the call: the callback is told of earlier work only.
    const vekError_t status = work_.callback ? stream_->peekError() : vekSuccess;
    tInHostWork = true;
    struct Unmark {
      ~Unmark() { tInHostWork = false; }
    } unmark;
    try {
      if (work_.callback)
        work_.callback(work_.handle, status, work_.userData);
      else
        work_.fn(work_.userData);
    } catch (...) {
      // Not ours to rethrow on a runtime thread; the stream keeps it as a
      // failure of this work.
      *why =
          work_.callback ? "the stream callback threw an exception" : "the host function threw an exception";
      return vekErrorLaunchFailure;
    }
    return vekSuccess;
  }

  const char* what() const override { return work_.callback ? "stream callback" : "host function"; }

 private:
  Stream* const stream_;
  const HostWork work_;
};

}  // namespace

void enqueueHostWork(const std::shared_ptr<Stream>& s, const HostWork& w) {
  enqueueOrdered(s, std::make_unique<HostWorkOp>(s.get(), w));
}

}  // namespace vekemu
