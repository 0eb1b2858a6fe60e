// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The worker pool starts with the first launch of more than one block, once,
// whichever device or host thread makes it. A process of its own (CTest
// gives it VEK_EMU_THREADS=9, so a pool of 8 workers beside each stream's
// thread): the steps depend on what launched before them.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernels.h"
#include "test_util.h"

namespace {

constexpr int kWorkers = 8;
constexpr unsigned long kCount = 1 << 16;

int threadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  return -1;
}

// Squares kCount values on `device`'s null stream in `blocks` blocks; true
// when every result is right.
bool squareOn(int device, unsigned blocks) {
  if (vekSetDevice(device) != vekSuccess) return false;
  std::vector<float> in(kCount), out(kCount);
  for (unsigned long i = 0; i < kCount; ++i) in[i] = static_cast<float>(i % 1000) + 0.5f;
  float *din = nullptr, *dout = nullptr;
  bool ok = vekMalloc(&din, kCount * sizeof(float)) == vekSuccess &&
            vekMalloc(&dout, kCount * sizeof(float)) == vekSuccess &&
            vekMemcpy(din, in.data(), kCount * sizeof(float), vekMemcpyHostToDevice) == vekSuccess &&
            vekLaunchKernelGGL(squareKernel, dim3(blocks), dim3(256), 0, nullptr, dout, din, kCount) ==
                vekSuccess &&
            vekMemcpy(out.data(), dout, kCount * sizeof(float), vekMemcpyDeviceToHost) == vekSuccess;
  for (unsigned long i = 0; ok && i < kCount; ++i) ok = out[i] == in[i] * in[i];
  if (din) vekFree(din);
  if (dout) vekFree(dout);
  return ok;
}

}  // namespace

TEST_CASE("the worker pool starts once, at the first launch of more than one block", "[pool]") {
  int devices = 0;
  REQUIRE(vekGetDeviceCount(&devices) == vekSuccess);
  REQUIRE(devices == 2);

  // One-block launches on both devices run on their streams' threads alone.
  REQUIRE(squareOn(0, 1));
  REQUIRE(squareOn(1, 1));
  const int beforePool = threadsNow();
  REQUIRE(beforePool > 0);
  REQUIRE(squareOn(0, 1));
  CHECK(threadsNow() == beforePool);

  // The first launches of many blocks come from two host threads on two
  // devices at once: both run right, and the pool starts once.
  std::atomic<int> ready{0};
  std::atomic<bool> ok[2] = {{false}, {false}};
  std::vector<std::thread> hosts;
  for (int d = 0; d < 2; ++d) {
    hosts.emplace_back([d, &ready, &ok] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      ok[d] = squareOn(d, 64);
    });
  }
  for (auto& t : hosts) t.join();
  CHECK(ok[0]);
  CHECK(ok[1]);
  CHECK(threadsNow() == beforePool + kWorkers);

  // Later launches, on the device that did not start it too, share it.
  REQUIRE(squareOn(1, 64));
  REQUIRE(squareOn(0, 3));
  CHECK(threadsNow() == beforePool + kWorkers);
}
