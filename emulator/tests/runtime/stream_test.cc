// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Streams: asynchrony, order, and the null stream's ordering with blocking
// and non-blocking streams.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <vector>

#include "fault_signals.h"
#include "kernels.h"
#include "test_util.h"

namespace {

// Device memory that the ordering tests hand to orderKernel: one counter shared by the launches of
// a test, and eight result slots. The tests read out as a list of launch ids in the order the
// kernels got there, so {1, 0} means that launch 1 overtook launch 0. A test can therefore use ids
// to prove order without measuring time.
struct Slots {
  int* counter = nullptr;
  int* out = nullptr;
  Slots() {
    REQUIRE(vekMalloc(&counter, sizeof(int)) == vekSuccess);
    REQUIRE(vekMalloc(&out, 8 * sizeof(int)) == vekSuccess);
    REQUIRE(vekMemset(counter, 0, sizeof(int)) == vekSuccess);
    // Every byte 0xff makes each int -1, which is no launch's id, so a slot that no kernel wrote
    // cannot pass for launch 0.
    REQUIRE(vekMemset(out, 0xff, 8 * sizeof(int)) == vekSuccess);
  }
  ~Slots() {
    vekFree(counter);
    vekFree(out);
  }
  // Copies the first n slots to the host; n must not exceed the eight allocated. The copy goes
  // through the null stream, so it waits for blocking streams by itself, but work on a
  // non-blocking stream has to be synchronised before the call.
  std::vector<int> read(int n) {
    std::vector<int> v(n);
    REQUIRE(vekMemcpy(v.data(), out, n * sizeof(int), vekMemcpyDeviceToHost) == vekSuccess);
    return v;
  }
};

}  // namespace

TEST_CASE("A launch returns before its kernel ends, and synchronising waits for it", "[stream]") {
  const int rate = vektest::wallClockRate();
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 300));
  // Has to run within the kernel's 300 ms. A launch that ran its kernel before returning would
  // give vekSuccess here.
  CHECK(vekStreamQuery(s) == vekErrorNotReady);
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(vekStreamQuery(s) == vekSuccess);
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("A stream runs its work in the order it was queued", "[stream]") {
  const int rate = vektest::wallClockRate();
  Slots slots;
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // Later launches are shorter: only in-order execution keeps them in place.
  for (int i = 0; i < 4; ++i)
    VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, slots.counter, slots.out, i, rate,
                                   40 - 10 * i));
  VEK_REQUIRE(vekStreamSynchronize(s));
  // The kernels last 40, 30, 20 and 10 ms. Started together they would finish as 3, 2, 1, 0, so
  // the ascending list appears only if each waited for the one before.
  CHECK(slots.read(4) == std::vector<int>{0, 1, 2, 3});
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("Two streams run at the same time", "[stream]") {
  const int rate = vektest::wallClockRate();
  Slots slots;
  vekStream_t a, b;
  VEK_REQUIRE(vekStreamCreateWithFlags(&a, vekStreamNonBlocking));
  VEK_REQUIRE(vekStreamCreateWithFlags(&b, vekStreamNonBlocking));
  VEK_REQUIRE(
      vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, a, slots.counter, slots.out, 0, rate, 300));
  VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, b, slots.counter, slots.out, 1, rate, 0));
  // Needed before read(): both streams are non-blocking, and the copy in read() does not wait for
  // those.
  VEK_REQUIRE(vekDeviceSynchronize());
  // The short kernel on b finished while the long one on a was running.
  CHECK(slots.read(2) == std::vector<int>{1, 0});
  VEK_REQUIRE(vekStreamDestroy(a));
  VEK_REQUIRE(vekStreamDestroy(b));
}

TEST_CASE("The null stream is ordered with blocking streams only", "[stream]") {
  const int rate = vektest::wallClockRate();
  struct Case {
    const char* name;
    unsigned flags;
    bool nullFirst;  // the long kernel is on the null stream
    std::vector<int> expected;
  };
  // Launch 0 takes 300 ms and launch 1 takes no time, so the expected list tells whether the
  // second launch waited. {0, 1} means it was held back until the long kernel ended; {1, 0} means
  // it ran past it. Both directions are tried, since the null stream must wait for blocking
  // streams and they must wait for it.
  const Case c = GENERATE(Case{"blocking stream, then null stream", vekStreamDefault, false, {0, 1}},
                          Case{"non-blocking stream, then null stream", vekStreamNonBlocking, false, {1, 0}},
                          Case{"null stream, then blocking stream", vekStreamDefault, true, {0, 1}},
                          Case{"null stream, then non-blocking stream", vekStreamNonBlocking, true, {1, 0}});
  INFO(c.name);
  Slots slots;
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreateWithFlags(&s, c.flags));
  // A null handle names the null stream, so swapping the two handles is enough to reverse the
  // roles while the ids and durations stay with the launch order.
  vekStream_t first = c.nullFirst ? nullptr : s, second = c.nullFirst ? s : nullptr;
  VEK_REQUIRE(
      vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, first, slots.counter, slots.out, 0, rate, 300));
  VEK_REQUIRE(
      vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, second, slots.counter, slots.out, 1, rate, 0));
  // For the non-blocking cases this is what makes both slots final; the copy in read() alone would
  // not wait for launch 0 when it runs on s.
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(slots.read(2) == c.expected);
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("vekMemcpy waits for blocking streams, vekDeviceSynchronize for all streams", "[stream]") {
  const int rate = vektest::wallClockRate();
  const unsigned flags = GENERATE(unsigned(vekStreamDefault), unsigned(vekStreamNonBlocking));
  Slots slots;
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreateWithFlags(&s, flags));
  VEK_REQUIRE(
      vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, slots.counter, slots.out, 0, rate, 200));
  // Without this wait the copy could overtake the 200 ms kernel and return the -1 that Slots put
  // there. The blocking case leaves it out, because there the wait inside vekMemcpy is the thing
  // under test.
  if (flags == vekStreamNonBlocking) VEK_REQUIRE(vekDeviceSynchronize());
  // For the blocking stream the copy itself (null stream) waits.
  CHECK(slots.read(1) == std::vector<int>{0});
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("Destroying a stream lets its queued work finish, and the handle is refused afterwards",
          "[stream]") {
  const int rate = vektest::wallClockRate();
  Slots slots;
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(
      vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, slots.counter, slots.out, 0, rate, 100));
  // Called while the 100 ms kernel is most likely still running. The read that follows passes
  // whether the destroy or the copy does the waiting; what it rules out is that the queued kernel
  // gets dropped.
  VEK_REQUIRE(vekStreamDestroy(s));
  CHECK(slots.read(1) == std::vector<int>{0});
  // s still holds the old handle value, and every call that takes it must now refuse it, a second
  // destroy included.
  CHECK(vekStreamSynchronize(s) == vekErrorInvalidHandle);
  CHECK(vekStreamQuery(s) == vekErrorInvalidHandle);
  CHECK(vekStreamDestroy(s) == vekErrorInvalidHandle);
  CHECK(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, s) == vekErrorInvalidHandle);
  // A null handle is valid for launching, where it means the null stream, but that stream cannot
  // be destroyed.
  CHECK(vekStreamDestroy(nullptr) == vekErrorInvalidHandle);
}

TEST_CASE("Stream creation flags are checked", "[stream]") {
  vekStream_t s = nullptr;
  // Both calls are expected to fail, so there is no stream to destroy at the end.
  CHECK(vekStreamCreateWithFlags(&s, 2) == vekErrorInvalidValue);
  CHECK(vekStreamCreate(nullptr) == vekErrorInvalidValue);
}

TEST_CASE("Handles of other kinds and made-up handles are not streams", "[stream]") {
  vekEvent_t e;
  VEK_REQUIRE(vekEventCreate(&e));
  int local = 0;
  // Three kinds of wrong handle: a live object of another type, readable host memory that was
  // never a handle, and an address that is not mapped. The last one means a handle must be
  // rejected without reading through it.
  for (vekStream_t bogus : {reinterpret_cast<vekStream_t>(e), reinterpret_cast<vekStream_t>(&local),
                            reinterpret_cast<vekStream_t>(uintptr_t(1))}) {
    CHECK(vekStreamSynchronize(bogus) == vekErrorInvalidHandle);
    CHECK(vekStreamQuery(bogus) == vekErrorInvalidHandle);
    CHECK(vekStreamDestroy(bogus) == vekErrorInvalidHandle);
    // The event is valid here, so the stream is the only bad argument and the error can only be
    // about it.
    CHECK(vekEventRecord(e, bogus) == vekErrorInvalidHandle);
    // The pointer is null and the size zero, yet the handle error is still expected: an empty
    // operation does not excuse a bad stream.
    CHECK(vekMemsetAsync(nullptr, 0, 0, bogus) == vekErrorInvalidHandle);
    CHECK(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, bogus) == vekErrorInvalidHandle);
  }
  // Also shows that passing e to vekStreamDestroy above left the event intact.
  VEK_REQUIRE(vekEventDestroy(e));
}

TEST_CASE("vekStreamQuery reports a failure without clearing it", "[stream]") {
  int* touched;
  VEK_REQUIRE(vekMalloc(&touched, 16 * sizeof(int)));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekLaunchKernelGGL(throwingKernel, dim3(1), dim3(16), 0, s, touched));
  // Starts as not ready only so that the loop below is entered. Polling is used because
  // synchronising would report the failure and clear it before the queries could be compared.
  vekError_t q = vekErrorNotReady;
  while (q == vekErrorNotReady) q = vekStreamQuery(s);
  CHECK(q == vekErrorLaunchFailure);
  CHECK(vekStreamQuery(s) == vekErrorLaunchFailure);
  // Synchronising returns the same error once more and clears it, which is why the next query
  // succeeds.
  CHECK(vekStreamSynchronize(s) == vekErrorLaunchFailure);
  CHECK(vekStreamQuery(s) == vekSuccess);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(touched));
}

TEST_CASE("An event recorded on the null stream waits for the blocking streams", "[stream]") {
  const int rate = vektest::wallClockRate();
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  vekEvent_t start, stop;
  VEK_REQUIRE(vekEventCreate(&start));
  VEK_REQUIRE(vekEventCreate(&stop));
  VEK_REQUIRE(vekEventRecord(start, nullptr));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 150));
  VEK_REQUIRE(vekEventRecord(stop, nullptr));
  VEK_REQUIRE(vekEventSynchronize(stop));
  // s itself was never synchronised, so success here shows that waiting for stop also waited for
  // the kernel on s.
  CHECK(vekStreamQuery(s) == vekSuccess);
  float ms = 0;
  VEK_REQUIRE(vekEventElapsedTime(&ms, start, stop));
  // start was recorded before the launch and stop completes after it, so the whole 150 ms sleep
  // lies between them. Had stop ignored s, the two would be almost no time apart.
  CHECK(ms >= 150.0f);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekEventDestroy(start));
  VEK_REQUIRE(vekEventDestroy(stop));
}

TEST_CASE("Thousands of queued launches all run, in order", "[stream]") {
  const int rate = vektest::wallClockRate();
  constexpr int kLaunches = 3000;
  int *counter, *out;
  VEK_REQUIRE(vekMalloc(&counter, sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, kLaunches * sizeof(int)));
  VEK_REQUIRE(vekMemset(counter, 0, sizeof(int)));
  // Catch2 runs the test case again from its top for each generated value, so each flag gets a
  // fresh counter and result array.
  const unsigned flags = GENERATE(unsigned(vekStreamDefault), unsigned(vekStreamNonBlocking));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreateWithFlags(&s, flags));
  // Alternate the stream and the null stream: for a blocking stream the two
  // form one order; a non-blocking stream keeps to itself.
  for (int i = 0; i < kLaunches; ++i) {
    // With a blocking stream, even launches go to s and odd ones to the null stream, so launch 1
    // must wait for launch 0 across streams. With a non-blocking stream all 3000 go to s, as
    // nothing would order the two streams.
    vekStream_t on = (flags == vekStreamDefault && i % 2) ? nullptr : s;
    VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, on, counter, out, i, rate, 0));
  }
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<int> h(kLaunches);
  VEK_REQUIRE(vekMemcpy(h.data(), out, kLaunches * sizeof(int), vekMemcpyDeviceToHost));
  // Launch i passes its own index as id, so any launch lost, repeated or out of turn shows up as
  // the first slot that differs.
  for (int i = 0; i < kLaunches; ++i) REQUIRE(h[i] == i);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(counter));
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("vekDeviceSynchronize waits for the current device only", "[stream]") {
  const int rate = vektest::wallClockRate();
  // The test needs a second device. A stream belongs to the device that is current when it is
  // created, so s1 is on device 1.
  VEK_REQUIRE(vekSetDevice(1));
  vekStream_t s1;
  VEK_REQUIRE(vekStreamCreate(&s1));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s1, rate, 300));
  VEK_REQUIRE(vekSetDevice(0));
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, nullptr));
  VEK_REQUIRE(vekDeviceSynchronize());
  // Device 0 is current and its work is done, while the 300 ms kernel on device 1 should still be
  // running. A synchronisation that covered all devices would have waited for it and give
  // vekSuccess here.
  CHECK(vekStreamQuery(s1) == vekErrorNotReady);
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(vekStreamQuery(s1) == vekSuccess);
  VEK_REQUIRE(vekStreamDestroy(s1));
  // Later tests in the same process expect device 0 to be current.
  VEK_REQUIRE(vekSetDevice(0));
}

// Tagged apart from [stream]: one of its kernels faults, which the
// ThreadSanitizer run of [stream] cannot take (its handler sees the signal first).
TEST_CASE("A synchronisation reports the first pending failure, once, of the streams it waits for",
          "[stream-failures]") {
  // Two failures with different errors: a work-item that throws, then one
  // that writes into the guard page after a small allocation (not through a
  // null pointer, which the sanitizer build's UBSan would stop on itself).
  const vektest::RuntimeFaultSignals faults;  // without compiled checks the write faults
  int* touched;
  VEK_REQUIRE(vekMalloc(&touched, 16 * sizeof(int)));
  // The launch must succeed although its kernel will throw: the failure belongs to the stream and
  // surfaces when something synchronises with it.
  auto throwOn = [&](vekStream_t s) {
    VEK_REQUIRE(vekLaunchKernelGGL(throwingKernel, dim3(1), dim3(16), 0, s, touched));
  };
  // touched holds 64 bytes, so offset 256 is 192 bytes past its end. In OneStreamTwice this launch
  // must be accepted even if the stream already has a failure pending.
  auto faultOn = [&](vekStream_t s) {
    VEK_REQUIRE(vekLaunchKernelGGL(storeByte, dim3(1), dim3(1), 0, s, reinterpret_cast<char*>(touched), 256L,
                                   char(1)));
  };
  enum Kind { OneStreamTwice, TwoStreamsDevice, NullSkipsNonBlocking };
  const Kind kind = GENERATE(OneStreamTwice, TwoStreamsDevice, NullSkipsNonBlocking);
  CAPTURE(kind);
  vekStream_t a, b;
  VEK_REQUIRE(vekStreamCreate(&a));
  VEK_REQUIRE(vekStreamCreateWithFlags(&b, vekStreamNonBlocking));
  switch (kind) {
    case OneStreamTwice:
      throwOn(a);
      faultOn(a);
      CHECK(vekStreamSynchronize(a) == vekErrorLaunchFailure);
      // The first failure was reported and cleared by the call before; the fault queued behind it
      // must not surface as a second error.
      CHECK(vekStreamSynchronize(a) == vekSuccess);
      break;
    case TwoStreamsDevice:
      // The streams in the order they were made: a's failure first.
      throwOn(a);
      faultOn(b);
      CHECK(vekDeviceSynchronize() == vekErrorLaunchFailure);
      CHECK(vekDeviceSynchronize() == vekSuccess);
      // b's own failure was never returned to anyone, yet the device-wide synchronisation has
      // cleared it along with a's.
      CHECK(vekStreamSynchronize(b) == vekSuccess);
      break;
    case NullSkipsNonBlocking: {
      throwOn(b);
      vekEvent_t done;
      VEK_REQUIRE(vekEventCreate(&done));
      // The event makes sure the kernel on b has already failed before the checks below.
      // Synchronising b instead would take the failure and leave nothing to test.
      VEK_REQUIRE(vekEventRecord(done, b));
      VEK_REQUIRE(vekEventSynchronize(done));
      VEK_REQUIRE(vekEventDestroy(done));
      // The non-blocking stream's failure stays with it.
      CHECK(vekStreamSynchronize(nullptr) == vekSuccess);
      // An operation on the null stream must not pick up b's failure either; it is still there for
      // the synchronisation of b that follows.
      CHECK(vekMemset(touched, 0, sizeof(int)) == vekSuccess);
      CHECK(vekStreamSynchronize(b) == vekErrorLaunchFailure);
      break;
    }
  }
  VEK_REQUIRE(vekStreamDestroy(a));
  VEK_REQUIRE(vekStreamDestroy(b));
  VEK_REQUIRE(vekFree(touched));
  vekGetLastError();
}
