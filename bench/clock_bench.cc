// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-clock-bench: what device time costs and how exact device sleeps are.
// One work-item reads wall_clock64() in a tight loop (ns per read), then
// sleeps __vek_sleep(n) many times and reports each sleep's device time
// against n. Load the machine (bench/README.md) to see both under load.
//   vek-clock-bench [SLEEPS]     default 2000 sleeps of each length
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek/vek_runtime.h"

// Times two device operations with kernels of one work-item: repeated clock reads and repeated
// sleeps. main turns clock ticks into nanoseconds with the rate the device reports, launches each
// kernel on the same device buffer, waits for it, and copies the ticks back before the next launch
// reuses the buffer. Each launch is timed on the host too. A failed runtime call ends the program
// through check.
__global__ void benchClockReads(uint64_t* ticks, int reads) {
  const uint64_t first = wall_clock64();
  uint64_t last = first;
  for (int i = 0; i < reads; ++i) last = wall_clock64();
  *ticks = last - first;
}

// Fills `count` entries, so `ticks` needs room for that many. Each difference also holds the cost
// of reading the clock.
__global__ void benchSleeps(uint64_t* ticks, unsigned us, int count) {
  for (int i = 0; i < count; ++i) {
    const uint64_t before = wall_clock64();
    __vek_sleep(us);
    ticks[i] = wall_clock64() - before;
  }
}

namespace {

constexpr int kReads = 4 * 1000 * 1000;
constexpr unsigned kLengthsUs[] = {10, 100, 1000};

void check(vekError_t e, const char* what) {
  if (e == vekSuccess) return;
  std::fprintf(stderr, "vek-clock-bench: %s failed: %s (%d)\n", what, vekGetErrorString(e), int(e));
  std::exit(1);
}

// Picks from a sorted copy; `v` must not be empty. With 2000 values, p = 0.5 takes index 1000, and
// p = 1.0 gives 2000, which min brings back to 1999, the maximum.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  // atoi gives 0 for text without a number, so that is turned down here too. Without an argument
  // count is 2000 and argv[1] is not read.
  if (count < 1) {
    std::fprintf(stderr, "vek-clock-bench: SLEEPS must be a positive number, not '%s'\n", argv[1]);
    return 2;
  }
  int rateKHz = 0;
  check(vekDeviceGetAttribute(&rateKHz, vekDeviceAttributeWallClockRate, 0), "vekDeviceGetAttribute");
  // The rate is in kHz: 100000 kHz gives 10 ns per tick.
  const double nsPerTick = 1e6 / rateKHz;
  uint64_t* d = nullptr;
  check(vekMalloc(reinterpret_cast<void**>(&d), sizeof(uint64_t) * count), "vekMalloc");

  auto h0 = std::chrono::steady_clock::now();
  check(vekLaunchKernelGGL(benchClockReads, dim3(1), dim3(1), 0, nullptr, d, kReads), "launch");
  check(vekDeviceSynchronize(), "vekDeviceSynchronize");
  auto h1 = std::chrono::steady_clock::now();
  uint64_t ticks = 0;
  check(vekMemcpy(&ticks, d, sizeof ticks, vekMemcpyDeviceToHost), "vekMemcpy");
  std::printf("wall_clock64(): %.1f ns per read of device time (%d reads, %.0f ms on the host)\n",
              double(ticks) * nsPerTick / kReads, kReads,
              std::chrono::duration<double, std::milli>(h1 - h0).count());

  std::vector<uint64_t> got(count);
  for (unsigned us : kLengthsUs) {
    // The 1000 us sleeps run a tenth as often: 2000 becomes 200, and max turns the 0 from a count
    // of 5 into 1. n never exceeds count, the size of both buffers.
    const int n = us >= 1000 ? std::max(1, count / 10) : count;
    h0 = std::chrono::steady_clock::now();
    check(vekLaunchKernelGGL(benchSleeps, dim3(1), dim3(1), 0, nullptr, d, us, n), "launch");
    check(vekDeviceSynchronize(), "vekDeviceSynchronize");
    h1 = std::chrono::steady_clock::now();
    check(vekMemcpy(got.data(), d, sizeof(uint64_t) * n, vekMemcpyDeviceToHost), "vekMemcpy");
    std::vector<double> over;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      const double ns = double(got[i]) * nsPerTick;
      over.push_back(ns / 1000.0 - us);
      sum += ns;
    }
    // Includes the launch and the synchronise, spread over the n sleeps.
    const double host = std::chrono::duration<double, std::micro>(h1 - h0).count() / n;
    std::printf(
        "__vek_sleep(%u): device time %.2f us on average, overshoot p50 %.2f us, p90 %.2f us, p99 %.2f us, "
        "max %.0f us; %.1f us of host time per sleep (%d sleeps)\n",
        us, sum / n / 1000.0, percentile(over, 0.5), percentile(over, 0.9), percentile(over, 0.99),
        percentile(over, 1.0), host, n);
  }
  check(vekFree(d), "vekFree");
  return 0;
}
