// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: host functions and callbacks in stream order.
#include "api/entry.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "queue/device_streams.h"
#include "queue/host_work.h"

using namespace vekemu;

namespace {

#define HOST_WORK_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Stream, cond, code, why)

vekError_t launchHostFunc(vekStream_t stream, vekHostFn_t fn, void* userData) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  HOST_WORK_RETURN_IF(!fn, vekErrorInvalidValue, "host function is null");
  HostWork w;
  w.fn = fn;
  w.userData = userData;
  w.handle = stream;
  enqueueHostWork(s, w);
  return vekSuccess;
}

vekError_t addCallback(vekStream_t stream, vekStreamCallback_t callback, void* userData, unsigned flags) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  HOST_WORK_RETURN_IF(!callback, vekErrorInvalidValue, "callback is null");
  HOST_WORK_RETURN_IF(flags != 0, vekErrorInvalidValue,
                      "callback flags " + std::to_string(flags) + " must be 0 (reserved)");
  HostWork w;
  w.callback = callback;
  w.userData = userData;
  w.handle = stream;
  enqueueHostWork(s, w);
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekLaunchHostFunc(vekStream_t stream, vekHostFn_t fn, void* userData) {
  VEK_ENTRY(launchHostFunc(stream, fn, userData));
}
VEK_API vekError_t vekStreamAddCallback(vekStream_t stream, vekStreamCallback_t callback, void* userData,
                                        unsigned int flags) {
  VEK_ENTRY(addCallback(stream, callback, userData, flags));
}
