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
