// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Events: what they record, elapsed time and its refusals.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "kernels.h"
#include "test_util.h"

namespace {

// Milliseconds from a to b. It ends the test case if the runtime refuses, so it is for timed
// events that have completed; the cases that expect a refusal call vekEventElapsedTime themselves.
float elapsed(vekEvent_t a, vekEvent_t b) {
  float ms = -1;
  REQUIRE(vekEventElapsedTime(&ms, a, b) == vekSuccess);
  return ms;
}

}  // namespace

// Queues two sleeping kernels on one stream, each between its own pair of events, and compares the
// spans between the four. The unequal lengths, 200 and 20 ms, show whether a start event is
// stamped when its kernel begins or already when it is queued.
TEST_CASE("Events of back-to-back extended launches bracket each kernel's own run", "[event]") {
  const int rate = vektest::wallClockRate();
  vekEvent_t start1, stop1, start2, stop2;
  VEK_REQUIRE(vekEventCreate(&start1));
  VEK_REQUIRE(vekEventCreate(&stop1));
  VEK_REQUIRE(vekEventCreate(&start2));
  VEK_REQUIRE(vekEventCreate(&stop2));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekExtLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, start1, stop1, 0, rate, 200));
  // Short, so that "second < first" below keeps a 180 ms margin on a loaded machine.
  VEK_REQUIRE(vekExtLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, start2, stop2, 0, rate, 20));
  // All four events lie on this stream, so they have completed once it is drained; before that,
  // reading them would give vekErrorNotReady.
  VEK_REQUIRE(vekStreamSynchronize(s));
  const float first = elapsed(start1, stop1);
  const float second = elapsed(start2, stop2);
  // Each kernel sleeps by the device clock, so each lasts at least its
  // nominal time; the second starts only when the first has ended.
  CHECK(first >= 200.0f);
  CHECK(second >= 20.0f);
  // A negative span would mean that the second kernel began before the first had ended.
  CHECK(elapsed(stop1, start2) >= 0.0f);
  CHECK(elapsed(start1, start2) >= first);
  // The whole span also contains the gap between the kernels, so with the nominal sleeps it is at
  // least 200 + 20 = 220 ms.
  CHECK(elapsed(start1, stop2) >= first + second);
  // Recorded when queued, the second start would include the first kernel.
  CHECK(second < first);
  VEK_REQUIRE(vekStreamDestroy(s));
  for (vekEvent_t e : {start1, stop1, start2, stop2}) VEK_REQUIRE(vekEventDestroy(e));
}

// Runs twice, with the untimed event first as the start and then as the stop, since one untimed
// end is enough for a refusal. Both events are recorded and completed, so no other reason remains.
TEST_CASE("Elapsed time on events made with vekEventDisableTiming is refused with 400", "[event]") {
  const int rate = vektest::wallClockRate();
  const bool startUntimed = GENERATE(true, false);
  vekEvent_t start, stop;
  VEK_REQUIRE(vekEventCreateWithFlags(&start, startUntimed ? vekEventDisableTiming : vekEventDefault));
  VEK_REQUIRE(vekEventCreateWithFlags(&stop, startUntimed ? vekEventDefault : vekEventDisableTiming));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekExtLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, start, stop, 0, rate, 10));
  VEK_REQUIRE(vekStreamSynchronize(s));
  float ms = 0;
  // Compared as a number, so that the value of the error code is fixed as well as its name.
  CHECK(static_cast<int>(vekEventElapsedTime(&ms, start, stop)) == 400);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekEventDestroy(start));
  VEK_REQUIRE(vekEventDestroy(stop));
}

// Takes a pair of events through never recorded, pending, completed and destroyed, and checks the
// answer to an elapsed-time request in each state.
TEST_CASE("Elapsed time needs two recorded, completed events", "[event]") {
  const int rate = vektest::wallClockRate();
  vekEvent_t a, b;
  VEK_REQUIRE(vekEventCreate(&a));
  VEK_REQUIRE(vekEventCreate(&b));
  float ms = 0;
  CHECK(vekEventElapsedTime(&ms, a, b) == vekErrorIllegalState);
  CHECK(vekEventQuery(a) == vekSuccess);  // never recorded: nothing to wait for
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekEventRecord(a, s));
  // The sleep keeps b pending for 300 ms, during which the two vekErrorNotReady checks below must
  // run.
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 300));
  VEK_REQUIRE(vekEventRecord(b, s));
  CHECK(vekEventQuery(b) == vekErrorNotReady);
  CHECK(vekEventElapsedTime(&ms, a, b) == vekErrorNotReady);
  VEK_REQUIRE(vekEventSynchronize(b));
  CHECK(vekEventQuery(b) == vekSuccess);
  // a was recorded ahead of the kernel and b behind it, so the span takes in the whole sleep.
  CHECK(elapsed(a, b) >= 300.0f);
  CHECK(vekEventElapsedTime(nullptr, a, b) == vekErrorInvalidValue);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekEventDestroy(a));
  // Only a is gone; b is still valid, and one dead handle is enough.
  CHECK(vekEventElapsedTime(&ms, a, b) == vekErrorInvalidHandle);
  CHECK(vekEventElapsedTime(nullptr, a, b) == vekErrorInvalidHandle);  // the handle before the pointer
  CHECK(vekEventDestroy(a) == vekErrorInvalidHandle);
  CHECK(vekEventRecord(a, nullptr) == vekErrorInvalidHandle);
  VEK_REQUIRE(vekEventDestroy(b));
}

// Both kernels share a counter that starts at zero, and out must end up as 0 for the launch on a
// and 1 for the launch on b. The event wait is the only call here that puts b behind a.
TEST_CASE("A stream waiting for an event starts its work after the event's stream reached it", "[event]") {
  const int rate = vektest::wallClockRate();
  int *counter, *out;
  VEK_REQUIRE(vekMalloc(&counter, sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, 2 * sizeof(int)));
  VEK_REQUIRE(vekMemset(counter, 0, sizeof(int)));
  vekStream_t a, b;
  VEK_REQUIRE(vekStreamCreateWithFlags(&a, vekStreamNonBlocking));
  VEK_REQUIRE(vekStreamCreateWithFlags(&b, vekStreamNonBlocking));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreateWithFlags(&e, vekEventDisableTiming));
  VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, a, counter, out, 0, rate, 200));
  VEK_REQUIRE(vekEventRecord(e, a));
  VEK_REQUIRE(vekStreamWaitEvent(b, e, 0));
  // This launch passes 0 where the one on a passes 200, so without the wait b would be likely to
  // get ahead.
  VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, b, counter, out, 1, rate, 0));
  // Covers both streams, so out is final before it is copied and the buffers are idle when freed.
  VEK_REQUIRE(vekDeviceSynchronize());
  int h[2];
  VEK_REQUIRE(vekMemcpy(h, out, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[0] == 0);
  CHECK(h[1] == 1);
  VEK_REQUIRE(vekStreamDestroy(a));
  VEK_REQUIRE(vekStreamDestroy(b));
  VEK_REQUIRE(vekEventDestroy(e));
  VEK_REQUIRE(vekFree(counter));
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("Event creation flags are checked", "[event]") {
  vekEvent_t e;
  CHECK(vekEventCreateWithFlags(&e, 8) == vekErrorInvalidValue);
  CHECK(vekEventCreateWithFlags(&e, vekEventInterprocess) == vekErrorInvalidValue);
  CHECK(vekEventCreate(nullptr) == vekErrorInvalidValue);
}

// Records one event behind a 300 ms kernel and then again on an idle stream. From then on, query
// and synchronise must follow the second record only.
TEST_CASE("Recording an event again replaces its earlier record", "[event]") {
  const int rate = vektest::wallClockRate();
  vekStream_t busy, idle;
  VEK_REQUIRE(vekStreamCreateWithFlags(&busy, vekStreamNonBlocking));
  VEK_REQUIRE(vekStreamCreateWithFlags(&idle, vekStreamNonBlocking));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, busy, rate, 300));
  VEK_REQUIRE(vekEventRecord(e, busy));
  CHECK(vekEventQuery(e) == vekErrorNotReady);
  VEK_REQUIRE(vekEventRecord(e, idle));
  VEK_REQUIRE(vekEventSynchronize(e));
  CHECK(vekEventQuery(e) == vekSuccess);
  CHECK(vekStreamQuery(busy) == vekErrorNotReady);  // the first record is still ahead
  VEK_REQUIRE(vekStreamSynchronize(busy));
  // The busy stream has now passed the older record, which must not change the event's state.
  CHECK(vekEventQuery(e) == vekSuccess);
  VEK_REQUIRE(vekStreamDestroy(busy));
  VEK_REQUIRE(vekStreamDestroy(idle));
  VEK_REQUIRE(vekEventDestroy(e));
}

// Destroys the event while its record waits behind a 100 ms kernel. The handle becomes invalid,
// yet the queued record must still be processed, so that the stream drains without an error.
TEST_CASE("An event may be destroyed while its record is still queued", "[event]") {
  const int rate = vektest::wallClockRate();
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 100));
  VEK_REQUIRE(vekEventRecord(e, s));
  VEK_REQUIRE(vekEventDestroy(e));
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(vekEventQuery(e) == vekErrorInvalidHandle);
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("An event recorded on two streams at once completes at its latest record", "[event]") {
  vekStream_t a, b, waiter;
  VEK_REQUIRE(vekStreamCreate(&a));
  VEK_REQUIRE(vekStreamCreate(&b));
  VEK_REQUIRE(vekStreamCreate(&waiter));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  // Both records finish on their stream threads at about the same time; a
  // completion lost between them would leave the event pending for good.
  // Each round costs a few cross-thread wake-ups, which a loaded machine
  // stretches to milliseconds, so the rounds are enough to meet that race
  // often, not so many that the test outlasts its timeout under load.
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    VEK_REQUIRE(vekEventRecord(e, a));
    VEK_REQUIRE(vekEventRecord(e, b));
    // Gives the event a dependent stream as well: if its completion were lost, the waiter could
    // not drain at the end of the round.
    VEK_REQUIRE(vekStreamWaitEvent(waiter, e, 0));
    VEK_REQUIRE(vekStreamSynchronize(a));
    VEK_REQUIRE(vekStreamSynchronize(b));
    INFO("round " << round);
    // Both streams are drained, so both records have been reached and the event must be complete
    // without further waiting.
    REQUIRE(vekEventQuery(e) == vekSuccess);
    VEK_REQUIRE(vekEventSynchronize(e));
    VEK_REQUIRE(vekStreamSynchronize(waiter));
  }
  VEK_REQUIRE(vekEventDestroy(e));
  VEK_REQUIRE(vekStreamDestroy(a));
  VEK_REQUIRE(vekStreamDestroy(b));
  VEK_REQUIRE(vekStreamDestroy(waiter));
}

// Unlike the re-recording case above, this one waits through the streams and does not synchronise
// on the event, so the event's state has to be right from the records alone.
TEST_CASE("A record behind a busy stream is superseded by a later one on an idle stream", "[event]") {
  const int rate = vektest::wallClockRate();
  vekStream_t busy, idle;
  VEK_REQUIRE(vekStreamCreate(&busy));
  VEK_REQUIRE(vekStreamCreate(&idle));
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, busy, rate, 300));
  VEK_REQUIRE(vekEventRecord(e, busy));
  CHECK(vekEventQuery(e) == vekErrorNotReady);
  VEK_REQUIRE(vekEventRecord(e, idle));
  // The idle stream holds nothing but the second record, so this returns while the 300 ms kernel
  // may still be running.
  VEK_REQUIRE(vekStreamSynchronize(idle));
  CHECK(vekEventQuery(e) == vekSuccess);
  // The older record reached later does not make the event pending again.
  VEK_REQUIRE(vekStreamSynchronize(busy));
  CHECK(vekEventQuery(e) == vekSuccess);
  VEK_REQUIRE(vekEventDestroy(e));
  VEK_REQUIRE(vekStreamDestroy(busy));
  VEK_REQUIRE(vekStreamDestroy(idle));
}
