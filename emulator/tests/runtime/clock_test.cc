// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device time: sleeps last what they ask for, and time in which the host
// keeps the device's thread off its CPU is not device time.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kernels.h"
#include "test_util.h"

TEST_CASE("__vek_sleep(n) lasts at least n microseconds of device time", "[clock]") {
  const int rate = vektest::wallClockRate();
  const unsigned us = GENERATE(1u, 10u, 100u, 1000u);
  constexpr int kSleeps = 50;
  uint64_t* ticks;
  VEK_REQUIRE(vekMalloc(&ticks, kSleeps * sizeof(uint64_t)));
  VEK_REQUIRE(vekLaunchKernelGGL(sleepTicks, dim3(1), dim3(1), 0, nullptr, us, kSleeps, ticks));
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<uint64_t> h(kSleeps);
  VEK_REQUIRE(vekMemcpy(h.data(), ticks, kSleeps * sizeof(uint64_t), vekMemcpyDeviceToHost));
  // rate ticks per millisecond
  const uint64_t least = uint64_t(us) * rate / 1000;
  for (int i = 0; i < kSleeps; ++i) {
    INFO("sleep " << i << " of __vek_sleep(" << us << ") lasted " << h[i] << " ticks");
    REQUIRE(h[i] >= least);
  }
  VEK_REQUIRE(vekFree(ticks));
}

// Run alone in a process of its own, so that every thread of the runtime
// starts on the one CPU this case picks.
TEST_CASE("Device time of a kernel whose CPU a host thread shares", "[.clock-contended]") {
  cpu_set_t mine;
  REQUIRE(sched_getaffinity(0, sizeof mine, &mine) == 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  REQUIRE(sched_setaffinity(0, sizeof one, &one) == 0);

  const int rate = vektest::wallClockRate();
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  vekEvent_t a, b;
  VEK_REQUIRE(vekEventCreate(&a));
  VEK_REQUIRE(vekEventCreate(&b));
  uint64_t* stamps;
  VEK_REQUIRE(vekMalloc(&stamps, 2 * sizeof(uint64_t)));
  // A warm-up launch starts the stream's thread before the competitor.
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, s));
  VEK_REQUIRE(vekStreamSynchronize(s));

  std::atomic<bool> stop{false};
  std::thread competitor([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  VEK_REQUIRE(vekExtLaunchKernelGGL(stampKernel, dim3(1), dim3(1), 0, s, a, b, 0, rate, 200, stamps));
  VEK_REQUIRE(vekStreamSynchronize(s));
  const double hostMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  competitor.join();

  uint64_t h[2];
  VEK_REQUIRE(vekMemcpy(h, stamps, sizeof h, vekMemcpyDeviceToHost));
  float ms = 0;
  VEK_REQUIRE(vekEventElapsedTime(&ms, a, b));
  const double kernelMs = static_cast<double>(h[1] - h[0]) / rate;
  std::printf("kernel %.3f ms, events %.3f ms, host %.3f ms\n", kernelMs, double(ms), hostMs);
  CHECK(kernelMs >= 200.0);
  CHECK(kernelMs <= ms + 0.01);
  // The competitor runs about half the time; the kernel's thread waits for
  // the CPU meanwhile, and that is not device time. More load elsewhere
  // only adds waits, which are left out too.
  CHECK(ms < 0.8 * hostMs);
  VEK_REQUIRE(vekFree(stamps));
  VEK_REQUIRE(vekEventDestroy(a));
  VEK_REQUIRE(vekEventDestroy(b));
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("A kernel sharing its CPU with a host thread is timed without the time it waited", "[clock]") {
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) SKIP("the host has no /proc/thread-self/schedstat; device time is the host's");
  close(fd);
  const vektest::ChildResult r = vektest::runChild({"/proc/self/exe", "[.clock-contended]"}, {});
  INFO(r.output);
  CHECK(r.status == 0);
}
