// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// The extended launch with start and stop events. The events of a launch must
// bracket that kernel's own execution, not the moment it was queued; events
// made without timing still serve a launch but refuse an elapsed-time query.
// Everything runs on device 0, one work-item per launch.

#include <cstring>
#include <vek_test_common.hh>

namespace {

// Waits `count` periods of one millisecond by the device's wall clock, each
// measured from a fresh reading. Sleeps between readings instead of spinning.
__device__ void waitMilliseconds(int clockRate, int count) {
  const uint64_t ticksPerMs = static_cast<uint32_t>(clockRate);
  for (int i = 0; i < count; i++) {
    uint64_t start = wall_clock64();
    uint64_t now = wall_clock64();
    while (now - start < ticksPerMs) {
      __vek_sleep(10);
      now = wall_clock64();
    }
  }
}

}  // namespace

__global__ void TwoSecKernel(int clockRate) {
  waitMilliseconds(clockRate, 2000);
}

__global__ void FourSecKernel(int clockRate) {
  waitMilliseconds(clockRate, 4000);
}

// A query on events without timing must be refused with the invalid-handle
// code (400); success, or any other code, fails the second section.
//
// The kernel runs to its end on its stream before the query, so a refusal can
// only come from the events' flag, not from events that are not yet complete.
//
// The launch's own result is not checked: a failed launch shows in the stream
// synchronisation or in the query's code.
//
// The rate queried below is that of the device's constant-rate counter, in
// kHz: clkRate ticks of it last one millisecond.
//
// On a failed check the helper ends the test case there, and the stream and
// events it created so far are not destroyed.
//
bool DisableTimeFlag() {
  vekStream_t stream1;
  vekEvent_t start_event1, end_event1;
  float time_elapsed = 0.0f;

  VEK_CHECK(vekSetDevice(0));

  // Passed to the kernel by value: one millisecond in counter ticks.
  // A rate of 0 makes every wait end at once; the query's code is what
  // this helper is about, so the kernel's duration does not matter here.
  int clkRate = 0;
  VEK_CHECK(vekDeviceGetAttribute(&clkRate, vekDeviceAttributeWallClockRate, 0));

  // Both events without timing: they can still be recorded by the launch,
  // which is what makes the later query a question about the flag alone.
  // The stream is a blocking one with default flags.
  VEK_CHECK(vekEventCreateWithFlags(&start_event1, vekEventDisableTiming));
  VEK_CHECK(vekEventCreateWithFlags(&end_event1, vekEventDisableTiming));
  VEK_CHECK(vekStreamCreate(&stream1));
  vekExtLaunchKernelGGL(TwoSecKernel, dim3(1, 1, 1), dim3(1, 1, 1), 0, stream1, start_event1, end_event1, 0,
                        clkRate);
  VEK_CHECK(vekStreamSynchronize(stream1));

  // Not a VEK_CHECK: the refusal is the expected outcome, and its code is
  // the helper's result.
  vekError_t e = vekEventElapsedTime(&time_elapsed, start_event1, end_event1);
  (void)time_elapsed;

  VEK_CHECK(vekStreamDestroy(stream1));
  VEK_CHECK(vekEventDestroy(start_event1));
  VEK_CHECK(vekEventDestroy(end_event1));
  return e == vekErrorInvalidHandle;
}

// Queues FourSecKernel and then TwoSecKernel on one stream, each with its own
// pair of timing events, and requires each measured time to stay below the
// kernel's nominal duration plus 999 ms. The stream runs FourSecKernel to its
// end before TwoSecKernel starts, so time_2sec stays below its bound only if
// start_event2 is recorded when TwoSecKernel begins, not when it was queued.
//
// There is no lower bound: a kernel that ends early, for instance because the
// device reports a clock rate that is too low, still passes.
//
// The bounds are strict; both times are compared as single-precision floats.
//
// The properties of the current device are read for the record only; nothing
// looks at them afterwards.
//
// Each launch packs a copy of clkRate and hands one pointer to it over to the
// runtime's extended launch, with grid and block of one, no dynamic shared
// memory, the stream and the two events, and flags 0.
//
// On a failed check the helper ends the test case there, and the stream and
// events it created so far are not destroyed.
//
// The events are created with timing enabled (default flags), the stream
// with default flags, so it is a blocking stream of device 0.
//
// A run of this helper takes about six seconds of kernel time.
//
// The launches' own results are not checked: a failed launch shows in the
// stream synchronisation or in the elapsed-time queries.
//
// The first launch's events measure FourSecKernel alone: start_event1 is
// recorded when the kernel begins, end_event1 when it ends. The second pair
// does the same for TwoSecKernel, which only begins once FourSecKernel has
// ended, because both share stream1.
//
// A runtime that records a start event when the launch is queued makes
// time_2sec include the rest of FourSecKernel's four seconds, about six
// seconds in all, and the first section fails.
//
// The elapsed times are in milliseconds.
bool KernelTimeExecution() {
  vekStream_t stream1;
  vekEvent_t start_event1, end_event1, start_event2, end_event2;
  float time_4sec = 0.0f, time_2sec = 0.0f;
  int device;
  VEK_CHECK(vekSetDevice(0));

  // Passed to the kernels by value: one millisecond in counter ticks, read
  // from device 0, the device that runs both kernels.
  int clkRate = 0;
  VEK_CHECK(vekDeviceGetAttribute(&clkRate, vekDeviceAttributeWallClockRate, 0));

  // Four events with timing enabled, one stream with default flags: both
  // kernels go to the same stream and so run one after the other.
  // start_event1/end_event1 bracket FourSecKernel, the others TwoSecKernel.
  // Every event belongs to device 0, the current device.
  VEK_CHECK(vekEventCreate(&start_event1));
  VEK_CHECK(vekEventCreate(&end_event1));
  VEK_CHECK(vekEventCreate(&start_event2));
  VEK_CHECK(vekEventCreate(&end_event2));
  VEK_CHECK(vekStreamCreate(&stream1));
  vekDeviceProp_t props;
  memset(&props, 0, sizeof(props));
  VEK_CHECK(vekGetDevice(&device));
  VEK_CHECK(vekGetDeviceProperties(&props, device));
  vekExtLaunchKernelGGL(FourSecKernel, dim3(1, 1, 1), dim3(1, 1, 1), 0, stream1, start_event1, end_event1, 0,
                        clkRate);
  vekExtLaunchKernelGGL(TwoSecKernel, dim3(1, 1, 1), dim3(1, 1, 1), 0, stream1, start_event2, end_event2, 0,
                        clkRate);
  VEK_CHECK(vekStreamSynchronize(stream1));
  VEK_CHECK(vekEventElapsedTime(&time_4sec, start_event1, end_event1));
  VEK_CHECK(vekEventElapsedTime(&time_2sec, start_event2, end_event2));

  // Each kernel may take up to 999 ms longer than its nominal duration:
  // enough for a loaded machine, far too little to hide the four seconds of
  // FourSecKernel inside the time of TwoSecKernel.
  bool timesWithinBounds = (time_2sec < 2999.0f) && (time_4sec < 4999.0f);

  // Released only when every check passed: a failed check ended the test
  // case above, and what was created stays. Stream first, then the events.
  VEK_CHECK(vekStreamDestroy(stream1));
  VEK_CHECK(vekEventDestroy(start_event1));
  VEK_CHECK(vekEventDestroy(end_event1));
  VEK_CHECK(vekEventDestroy(start_event2));
  VEK_CHECK(vekEventDestroy(end_event2));
  return timesWithinBounds;
}

// Each section is a pass of its own: the kernels' times, then untimed events.
TEST_CASE("Unit_vekExtLaunchKernelGGL_Functional", "[launch][level_2][module]") {
  bool testStatus = true;

  // The second section ANDs its helper's result into testStatus, which is
  // still true in that pass; the helper is called in any case. About six
  // seconds of kernel time in the first section and two in the second: the
  // kernels sleep between clock readings instead of spinning.
  SECTION("Kernel Execution Time") {
    testStatus = KernelTimeExecution();
    REQUIRE(testStatus == true);
  }
  SECTION("Time flag Diabale") {
    testStatus &= DisableTimeFlag();
    REQUIRE(testStatus == true);
  }
}
