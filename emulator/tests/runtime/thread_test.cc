// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Host threads using the runtime at the same time.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <thread>
#include <vector>

#include "kernels.h"
#include "test_util.h"

TEST_CASE("Host threads allocate, launch, copy and free at the same time", "[threads]") {
  constexpr int kThreads = 8, kRounds = 40;
  static constexpr unsigned long kCount = 4096;
  std::atomic<int> failures{0};
  std::atomic<int> firstFailure{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &firstFailure] {
      // Threads must not use the framework's assertions; the first failing line is kept.
      auto fail = [&](int line) {
        int none = 0;
        firstFailure.compare_exchange_strong(none, line);
        failures.fetch_add(1);
      };
      if (vekSetDevice(t % 2) != vekSuccess) return fail(__LINE__);
      vekStream_t s;
      if (vekStreamCreateWithFlags(&s, t % 3 == 0 ? vekStreamNonBlocking : vekStreamDefault) != vekSuccess)
        return fail(__LINE__);
      std::vector<float> in(kCount), out(kCount);
      for (unsigned long i = 0; i < kCount; ++i) in[i] = static_cast<float>(i + t);
      for (int r = 0; r < kRounds; ++r) {
        float *din, *dout;
        if (vekMalloc(&din, kCount * sizeof(float)) != vekSuccess) return fail(__LINE__);
        if (vekMalloc(&dout, kCount * sizeof(float)) != vekSuccess) return fail(__LINE__);
        // Alternate the thread's stream and the null stream (shared by the threads of a device).
        vekStream_t on = r % 2 ? s : nullptr;
        if (vekMemcpyAsync(din, in.data(), kCount * sizeof(float), vekMemcpyHostToDevice, on) != vekSuccess)
          return fail(__LINE__);
        if (vekLaunchKernelGGL(squareKernel, dim3(8), dim3(64), 0, on, dout, din, kCount) != vekSuccess)
          return fail(__LINE__);
        if (vekMemcpyAsync(out.data(), dout, kCount * sizeof(float), vekMemcpyDeviceToHost, on) != vekSuccess)
          return fail(__LINE__);
        if (vekStreamSynchronize(on) != vekSuccess) return fail(__LINE__);
        for (unsigned long i = 0; i < kCount; ++i)
          if (out[i] != in[i] * in[i]) return fail(__LINE__);
        unsigned* sums;
        if (vekMalloc(&sums, 4 * sizeof(unsigned)) != vekSuccess) return fail(__LINE__);
        if (vekLaunchKernelGGL(blockSum, dim3(4), dim3(128), 0, s, sums) != vekSuccess) return fail(__LINE__);
        unsigned h[4];
        if (vekMemcpyAsync(h, sums, sizeof h, vekMemcpyDeviceToHost, s) != vekSuccess) return fail(__LINE__);
        if (vekStreamSynchronize(s) != vekSuccess) return fail(__LINE__);
        for (unsigned v : h)
          if (v != 128 * 127 / 2) return fail(__LINE__);
        if (vekFree(din) != vekSuccess || vekFree(dout) != vekSuccess || vekFree(sums) != vekSuccess)
          return fail(__LINE__);
      }
      if (vekStreamDestroy(s) != vekSuccess) return fail(__LINE__);
    });
  }
  for (auto& th : threads) th.join();
  INFO("first failure at line " << firstFailure.load());
  CHECK(failures.load() == 0);
}

TEST_CASE("Host threads that share a stream and wait for each launch in turn keep every launch in order",
          "[threads]") {
  // Each hand-off here is a round trip between a host thread and the
  // stream's server, with the host threads on different CPUs: what the
  // server's placement reacts to (VEK_EMU_PLACEMENT=wander moves it all the
  // time; see runtime.server-wander).
  constexpr int kThreads = 3, kRounds = 300, kFailingThread = 1, kFailingRound = 150;
  constexpr int kTotal = kThreads * kRounds;
  const int rate = vektest::wallClockRate();
  int *counter, *out, *touched;
  VEK_REQUIRE(vekMalloc(&counter, sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, kTotal * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&touched, 16 * sizeof(int)));
  VEK_REQUIRE(vekMemset(counter, 0, sizeof(int)));
  VEK_REQUIRE(vekMemset(out, 0xff, kTotal * sizeof(int)));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  std::atomic<int> failures{0}, launchFailures{0}, firstFailure{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto fail = [&](int line) {
        int none = 0;
        firstFailure.compare_exchange_strong(none, line);
        failures.fetch_add(1);
      };
      vekEvent_t e;
      if (vekEventCreate(&e) != vekSuccess) return fail(__LINE__);
      for (int r = 0; r < kRounds; ++r) {
        const int slot = t * kRounds + r;
        if (vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, counter, out, slot, rate, 0) !=
            vekSuccess)
          return fail(__LINE__);
        if (t == kFailingThread && r == kFailingRound &&
            vekLaunchKernelGGL(throwingKernel, dim3(1), dim3(16), 0, s, touched) != vekSuccess)
          return fail(__LINE__);
        if (r % 7 == 3) {
          // A copy behind the launch on the same stream sees what it wrote.
          int seen = -1;
          if (vekMemcpyAsync(&seen, out + slot, sizeof seen, vekMemcpyDeviceToHost, s) != vekSuccess)
            return fail(__LINE__);
          const vekError_t got = vekStreamSynchronize(s);
          if (got == vekErrorLaunchFailure)
            launchFailures.fetch_add(1);
          else if (got != vekSuccess)
            return fail(__LINE__);
          if (seen < 0 || seen >= kTotal) return fail(__LINE__);
        } else if (r % 5 == 0) {
          // An event behind the launch completes after it.
          if (vekEventRecord(e, s) != vekSuccess || vekEventSynchronize(e) != vekSuccess)
            return fail(__LINE__);
          if (vekEventQuery(e) != vekSuccess) return fail(__LINE__);
        } else {
          const vekError_t got = vekStreamSynchronize(s);
          if (got == vekErrorLaunchFailure)
            launchFailures.fetch_add(1);
          else if (got != vekSuccess)
            return fail(__LINE__);
        }
      }
      if (vekEventDestroy(e) != vekSuccess) return fail(__LINE__);
    });
  }
  for (auto& th : threads) th.join();
  INFO("first failure at line " << firstFailure.load());
  REQUIRE(failures.load() == 0);
  const vekError_t last = vekStreamSynchronize(s);
  if (last == vekErrorLaunchFailure)
    launchFailures.fetch_add(1);
  else
    VEK_REQUIRE(last);
  // The one failing launch is reported once, to whichever thread waited next.
  CHECK(launchFailures.load() == 1);
  std::vector<int> h(kTotal);
  VEK_REQUIRE(vekMemcpy(h.data(), out, kTotal * sizeof(int), vekMemcpyDeviceToHost));
  std::vector<int> seen(kTotal, 0);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      const int v = h[t * kRounds + r];
      REQUIRE(v >= 0);
      REQUIRE(v < kTotal);
      ++seen[v];
      // A thread waits for each launch before its next, so its launches run in its order.
      if (r > 0) REQUIRE(v > h[t * kRounds + r - 1]);
    }
  for (int v = 0; v < kTotal; ++v) REQUIRE(seen[v] == 1);

  // Destroyed while busy: a sleeping launch, then a burst behind it; all of it still runs.
  constexpr int kBurst = 200;
  VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, s, rate, 20));
  for (int i = 0; i < kBurst; ++i)
    VEK_REQUIRE(vekLaunchKernelGGL(orderKernel, dim3(1), dim3(1), 0, s, counter, out, i, rate, 0));
  VEK_REQUIRE(vekStreamDestroy(s));
  int count = 0;
  VEK_REQUIRE(vekMemcpy(&count, counter, sizeof count, vekMemcpyDeviceToHost));
  CHECK(count == kTotal + kBurst);
  VEK_REQUIRE(vekFree(counter));
  VEK_REQUIRE(vekFree(out));
  VEK_REQUIRE(vekFree(touched));
}
