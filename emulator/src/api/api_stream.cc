// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: streams and events.
#include "api/api_calls.h"
#include "api/entry.h"
#include "core/device_clock.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "queue/device_streams.h"
#include "queue/event.h"

using namespace vekemu;

namespace {

// Carries out the stream and event calls of the C interface. Each exported function passes its
// arguments through VEK_ENTRY to an implementation here, which runs VEK_INIT_OR_RETURN, looks the
// handle up (liveStream, streamTable() or eventTable()), checks the other arguments and only then
// acts. A lookup gives a shared_ptr, so an object stays alive for the whole call even if its
// handle is removed meanwhile. Streams are held in two places, the handle table and their device's
// streamsOf() set, and creation and destruction have to keep both in step.
#define STREAM_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Stream, cond, code, why)

// Writes *stream only on success, after the new stream is in both its device's set and the handle
// table; streamDestroy takes it out of both.
vekError_t streamCreate(vekStream_t* stream, unsigned flags) {
  VEK_INIT_OR_RETURN();
  STREAM_RETURN_IF(!stream, vekErrorInvalidValue, "stream pointer is null");
  STREAM_RETURN_IF((flags & ~unsigned(vekStreamNonBlocking)) != 0, vekErrorInvalidValue,
                   "stream flags " + std::to_string(flags) + " are not 0 or vekStreamNonBlocking");
  Device* d = currentDevice();
  STREAM_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  auto s = std::make_shared<Stream>(d, flags, false);
  streamsOf(*d).add(s);
  *stream = toHandle<vekStream_t>(streamTable().add(s));
  return vekSuccess;
}

vekError_t streamSynchronize(vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  // The null stream also waits for the blocking streams it is ordered with.
  if (s->isNull) return syncNullStream(s->device);
  // The wait comes first so that takeError() sees the outcome of work that was still queued at the
  // call.
  s->waitIdle();
  return s->takeError();
}

// Polls without waiting: it tests the position lastEnqueued() gives at this moment, so work queued
// later by another thread does not count. The error is looked at only once that work is done.
vekError_t streamQuery(vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  if (!s->done(s->lastEnqueued())) return vekErrorNotReady;
  return s->peekError();
}

// The stream is checked before the event and the flags, so a call with several bad arguments
// reports the stream's error.
vekError_t streamWait(vekStream_t stream, vekEvent_t event, unsigned flags) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  std::shared_ptr<Event> e = eventTable().get(handleValue(event));
  STREAM_RETURN_IF(!e, vekErrorInvalidHandle, "not a live event");
  STREAM_RETURN_IF(flags != 0, vekErrorInvalidValue, "flags must be 0");
  streamWaitEvent(s, e);
  return vekSuccess;
}

vekError_t streamDestroy(vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  // Other calls take a null handle as the null stream, so it needs its own refusal before the
  // table lookup.
  STREAM_RETURN_IF(!stream, vekErrorInvalidHandle, "the null stream cannot be destroyed");
  // The handle goes before the wait, so calls made with it from now on no longer find the stream
  // while its last work runs.
  std::shared_ptr<Stream> s = streamTable().remove(handleValue(stream));
  STREAM_RETURN_IF(!s, vekErrorInvalidHandle, "not a live stream (destroyed already?)");
  // Work queued before the destroy still runs to its end.
  s->waitIdle();
  // The device's set keeps the stream until it is idle, so code going through streamsOf() can
  // still reach it during the wait.
  streamsOf(*s->device).remove(s);
  return vekSuccess;
}

vekError_t eventCreate(vekEvent_t* event, unsigned flags) {
  VEK_INIT_OR_RETURN();
  STREAM_RETURN_IF(!event, vekErrorInvalidValue, "event pointer is null");
  constexpr unsigned kKnown = vekEventBlockingSync | vekEventDisableTiming | vekEventInterprocess;
  STREAM_RETURN_IF((flags & ~kKnown) != 0, vekErrorInvalidValue,
                   "event flags " + std::to_string(flags) + " hold unknown bits");
  // vekEventInterprocess alone is refused; together with vekEventDisableTiming it passes. Such an
  // event can then never be used in elapsedTime.
  STREAM_RETURN_IF((flags & vekEventInterprocess) && !(flags & vekEventDisableTiming), vekErrorInvalidValue,
                   "interprocess events must disable timing");
  *event = toHandle<vekEvent_t>(eventTable().add(std::make_shared<Event>(flags, currentOrdinal())));
  return vekSuccess;
}

vekError_t eventRecord(vekEvent_t event, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Event> e = eventTable().get(handleValue(event));
  STREAM_RETURN_IF(!e, vekErrorInvalidHandle, "not a live event");
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  recordEvent(e, s);
  return vekSuccess;
}

// Reports vekSuccess once the wait returns; it does not look at errors of the stream the event was
// recorded in.
vekError_t eventSynchronize(vekEvent_t event) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Event> e = eventTable().get(handleValue(event));
  STREAM_RETURN_IF(!e, vekErrorInvalidHandle, "not a live event");
  e->wait();
  return vekSuccess;
}

vekError_t eventQuery(vekEvent_t event) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Event> e = eventTable().get(handleValue(event));
  STREAM_RETURN_IF(!e, vekErrorInvalidHandle, "not a live event");
  return e->isComplete() ? vekSuccess : vekErrorNotReady;
}

// Unlike streamDestroy this does not wait: only the handle is removed, and a call already holding
// the shared_ptr can go on using the event.
vekError_t eventDestroy(vekEvent_t event) {
  VEK_INIT_OR_RETURN();
  STREAM_RETURN_IF(!eventTable().remove(handleValue(event)), vekErrorInvalidHandle,
                   "not a live event (destroyed already?)");
  return vekSuccess;
}

}  // namespace

// Sound implementations of entry points that faults_api.cc exports.
namespace vekemu::api {

// The order of the checks decides the error: an untimed event that was also never recorded gives
// vekErrorInvalidHandle, not vekErrorIllegalState. Times are read only after both events have
// completed. They are subtracted before the casts, then scaled from nanoseconds: 2,000,000 and
// 5,500,000 give 3.5 ms.
vekError_t elapsedTime(float* ms, vekEvent_t start, vekEvent_t stop) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Event> a = eventTable().get(handleValue(start));
  std::shared_ptr<Event> b = eventTable().get(handleValue(stop));
  STREAM_RETURN_IF(!a, vekErrorInvalidHandle, "start is not a live event");
  STREAM_RETURN_IF(!b, vekErrorInvalidHandle, "stop is not a live event");
  STREAM_RETURN_IF(!ms, vekErrorInvalidValue, "result pointer is null");
  STREAM_RETURN_IF(!a->timed() || !b->timed(), vekErrorInvalidHandle,
                   "an event was created with vekEventDisableTiming");
  STREAM_RETURN_IF(!a->everRecorded() || !b->everRecorded(), vekErrorIllegalState,
                   "an event was never recorded");
  STREAM_RETURN_IF(!a->isComplete() || !b->isComplete(), vekErrorNotReady, "an event has not completed yet");
  *ms = static_cast<float>(static_cast<double>(b->timeNs() - a->timeNs()) / 1e6);
  if (debugOn(DebugCat::Stream))
    debugLog(DebugCat::Stream, "elapsed time %.3f ms (device time; %.3f ms of host time left out so far)",
             *ms, static_cast<double>(deviceClockWithheldNs()) / 1e6);
  return vekSuccess;
}

}  // namespace vekemu::api

VEK_API vekError_t vekStreamCreate(vekStream_t* stream) {
  VEK_ENTRY(streamCreate(stream, 0));
}
VEK_API vekError_t vekStreamCreateWithFlags(vekStream_t* stream, unsigned int flags) {
  VEK_ENTRY(streamCreate(stream, flags));
}
VEK_API vekError_t vekStreamSynchronize(vekStream_t stream) {
  VEK_ENTRY(streamSynchronize(stream));
}
VEK_API vekError_t vekStreamQuery(vekStream_t stream) {
  VEK_ENTRY(streamQuery(stream));
}
VEK_API vekError_t vekStreamWaitEvent(vekStream_t stream, vekEvent_t event, unsigned int flags) {
  VEK_ENTRY(streamWait(stream, event, flags));
}
VEK_API vekError_t vekStreamDestroy(vekStream_t stream) {
  VEK_ENTRY(streamDestroy(stream));
}
// Flags of 0 leave timing on, so these events are accepted by elapsedTime.
VEK_API vekError_t vekEventCreate(vekEvent_t* event) {
  VEK_ENTRY(eventCreate(event, 0));
}
VEK_API vekError_t vekEventCreateWithFlags(vekEvent_t* event, unsigned int flags) {
  VEK_ENTRY(eventCreate(event, flags));
}
VEK_API vekError_t vekEventRecord(vekEvent_t event, vekStream_t stream) {
  VEK_ENTRY(eventRecord(event, stream));
}
VEK_API vekError_t vekEventSynchronize(vekEvent_t event) {
  VEK_ENTRY(eventSynchronize(event));
}
VEK_API vekError_t vekEventQuery(vekEvent_t event) {
  VEK_ENTRY(eventQuery(event));
}
VEK_API vekError_t vekEventDestroy(vekEvent_t event) {
  VEK_ENTRY(eventDestroy(event));
}
