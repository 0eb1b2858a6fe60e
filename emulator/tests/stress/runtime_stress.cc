// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Load on the runtime from many host threads at once: each thread works on
// one of several devices, creates and destroys streams and events, launches
// kernels (one of them with barriers), chains two streams through an event
// and checks every value it gets back. Other threads meanwhile start
// multi-device launches and synchronise whole devices. Errors are collected
// on the threads and asserted on the main thread once they are joined.
#include <algorithm>
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vek/vek_runtime.h"

// Loads the runtime from many host threads and checks the results against values computed on the
// host. Each worker sends data through stressScale on one stream and stressBlockSum on another,
// with an event as the only link, so a broken wait shows up as a wrong sum. Meanwhile one thread
// runs stressSquare on all devices in a single call, and another synchronises whole devices until
// the rest are done. All threads report into one Failures object, which the main thread reads
// after joining them.
__global__ void stressScale(uint32_t* out, const uint32_t* in, uint32_t n, uint32_t salt) {
  const uint32_t i = blockIdx.x * blockDim.x + threadIdx.x;
  // The grid is rounded up to whole blocks, so the last work-items may lie past n. With n = 1000
  // there are 8 blocks of 128, and the final 24 work-items write nothing. The arithmetic wraps at
  // 32 bits, and the host check has to wrap the same way.
  if (i < n) out[i] = in[i] * 2654435761u + salt;
}

// Both the size of the shared array and the block size of the launches. It must be a power of two,
// because the reduction halves its step down to 1.
constexpr uint32_t kSumBlock = 128;

// One sum per block, through shared memory and a barrier per step, so every
// block runs its work-items as fibers.
__global__ void stressBlockSum(uint64_t* sums, const uint32_t* in, uint32_t n) {
  __shared__ uint64_t part[kSumBlock];
  const uint32_t t = threadIdx.x;
  const uint32_t i = blockIdx.x * blockDim.x + t;
  // Work-items past n add 0, so a partly filled last block still sums correctly.
  part[t] = i < n ? in[i] : 0;
  // Every part must be written before another work-item reads it.
  __syncthreads();
  // Folds the upper half onto the lower: with 128 work-items, item 0 adds part[64], then part[32],
  // and so on down to part[1], seven steps in all.
  for (uint32_t s = blockDim.x / 2; s > 0; s >>= 1) {
    if (t < s) part[t] += part[t + s];
    // The next step reads sums written in this one, so all work-items have to finish it first.
    __syncthreads();
  }
  if (t == 0) sums[blockIdx.x] = part[0];
}

// Grid-stride loop, as a multi-device launch with a small grid needs.
__global__ void stressSquare(uint64_t* out, const uint32_t* in, uint64_t n) {
  // Covers n elements with any grid size. With 7 blocks of 64 the stride is 448, so work-item 5
  // handles elements 5, 453, 901 and so on.
  for (uint64_t i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    out[i] = static_cast<uint64_t>(in[i]) * in[i];
}

namespace {

constexpr int kWorkers = 16;
constexpr int kIterations = 40;
constexpr int kMultiRounds = 16;

// Worker threads must not use the test framework's assertions, so they leave their messages here.
// The mutex guards both the list and the count.
class Failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    // Only the first 20 messages are kept, which bounds the report; the count still includes the
    // rest.
    if (list_.size() < 20) list_.push_back(what);
    ++count_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(m_);
    std::string s;
    for (const auto& l : list_) s += l + "\n";
    return s;
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
  size_t count_ = 0;
};

// Evaluates the call once, records a failure with the text of the call, and yields true on
// success. That lets calls be chained with &&, so the first failure stops the rest of the chain.
#define STRESS_CALL(fails, where, call)                                                                     \
  [&]() {                                                                                                   \
    const vekError_t rc_ = (call);                                                                          \
    if (rc_ != vekSuccess) (fails).add(std::string(where) + ": " #call " returned " + std::to_string(rc_)); \
    return rc_ == vekSuccess;                                                                               \
  }()

// Makes scattered but repeatable test data without shared state. Each step can be inverted, so
// different inputs never give the same output.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}

// One worker: a long-lived stream, and per iteration a second stream, two
// events and a pair of launches chained through the first event.
void worker(int id, int devices, Failures* fails) {
  // Workers share devices: with 3 devices, workers 0, 3 and 6 all run on device 0.
  const int device = id % devices;
  const std::string who = "worker " + std::to_string(id) + " (device " + std::to_string(device) + ")";
  if (!STRESS_CALL(*fails, who, vekSetDevice(device))) return;
  vekStream_t first = nullptr;
  if (!STRESS_CALL(*fails, who, vekStreamCreate(&first))) return;

  for (int it = 0; it < kIterations; ++it) {
    const std::string where = who + " iteration " + std::to_string(it);
    // The size changes with worker and iteration, from 1000 up to 7564 elements, so the last block
    // is filled to varying degrees.
    const uint32_t n = 1000 + 97 * id + 131 * it;
    const uint32_t blocks = (n + kSumBlock - 1) / kSumBlock;
    // id * 1000 + it is unique as long as kIterations stays at 1000 or below, so no two iterations
    // share a salt.
    const uint32_t salt = mix(id * 1000 + it);
    std::vector<uint32_t> in(n);
    for (uint32_t i = 0; i < n; ++i) in[i] = mix(salt + i);

    // Handles start as null so that the cleanup can tell which ones were created before a failure.
    uint32_t *inD = nullptr, *midD = nullptr;
    uint64_t* sumsD = nullptr;
    vekStream_t second = nullptr;
    vekEvent_t scaled = nullptr, summed = nullptr;
    bool ok =
        STRESS_CALL(*fails, where, vekMalloc(&inD, n * sizeof(uint32_t))) &&
        STRESS_CALL(*fails, where, vekMalloc(&midD, n * sizeof(uint32_t))) &&
        STRESS_CALL(*fails, where, vekMalloc(&sumsD, blocks * sizeof(uint64_t))) &&
        STRESS_CALL(*fails, where,
                    vekStreamCreateWithFlags(&second, it % 2 ? vekStreamNonBlocking : vekStreamDefault)) &&
        STRESS_CALL(*fails, where, vekEventCreate(&scaled)) &&
        STRESS_CALL(*fails, where, vekEventCreate(&summed));
    // A block sum is below 128 * 2^32, so a block that was never copied back cannot pass the
    // check.
    std::vector<uint64_t> sums(blocks, ~0ull);
    if (ok) {
      // The host does not wait between the stages. second may only start summing once scaled,
      // recorded behind the scaling kernel on first, has completed; without that wait it could
      // read midD too early.
      ok =
          STRESS_CALL(*fails, where,
                      vekMemcpyAsync(inD, in.data(), n * sizeof(uint32_t), vekMemcpyHostToDevice, first)) &&
          STRESS_CALL(
              *fails, where,
              vekLaunchKernelGGL(stressScale, dim3(blocks), dim3(kSumBlock), 0, first, midD, inD, n, salt)) &&
          STRESS_CALL(*fails, where, vekEventRecord(scaled, first)) &&
          STRESS_CALL(*fails, where, vekStreamWaitEvent(second, scaled, 0)) &&
          STRESS_CALL(
              *fails, where,
              vekLaunchKernelGGL(stressBlockSum, dim3(blocks), dim3(kSumBlock), 0, second, sumsD, midD, n)) &&
          STRESS_CALL(*fails, where, vekEventRecord(summed, second)) &&
          STRESS_CALL(
              *fails, where,
              vekMemcpyAsync(sums.data(), sumsD, blocks * sizeof(uint64_t), vekMemcpyDeviceToHost, second)) &&
          STRESS_CALL(*fails, where, vekEventSynchronize(summed)) &&
          STRESS_CALL(*fails, where, vekStreamSynchronize(second));
    }
    if (ok) {
      // After the waits above, both queries must report completion at once.
      STRESS_CALL(*fails, where, vekEventQuery(summed));
      STRESS_CALL(*fails, where, vekStreamQuery(second));
      float ms = -1;
      // Written as !(ms >= 0) so that a NaN is reported too.
      if (STRESS_CALL(*fails, where, vekEventElapsedTime(&ms, scaled, summed)) && !(ms >= 0))
        fails->add(where + ": elapsed time " + std::to_string(ms) + " ms between two events in order");
      for (uint32_t b = 0; b < blocks; ++b) {
        uint64_t expect = 0;
        // The bound stops at n in the last block. Each term is computed in 32 bits and wraps like
        // the kernel's, and only the sum is 64 bits wide.
        for (uint32_t i = b * kSumBlock; i < std::min(n, (b + 1) * kSumBlock); ++i)
          expect += in[i] * 2654435761u + salt;
        if (sums[b] != expect) {
          fails->add(where + ": block " + std::to_string(b) + " sum " + std::to_string(sums[b]) +
                     ", expected " + std::to_string(expect));
          // One wrong block is enough; more would use up the limited message list.
          break;
        }
      }
    }
    // Runs whether or not the chain succeeded, and skips whatever was never created.
    if (summed) STRESS_CALL(*fails, where, vekEventDestroy(summed));
    if (scaled) STRESS_CALL(*fails, where, vekEventDestroy(scaled));
    if (second) STRESS_CALL(*fails, where, vekStreamDestroy(second));
    if (sumsD) STRESS_CALL(*fails, where, vekFree(sumsD));
    if (midD) STRESS_CALL(*fails, where, vekFree(midD));
    if (inD) STRESS_CALL(*fails, where, vekFree(inD));
  }
  STRESS_CALL(*fails, who, vekStreamDestroy(first));
}

// Multi-device launches over every device, each round with fresh streams.
void multiLauncher(int devices, Failures* fails) {
  const uint64_t n = 50000;
  std::vector<uint32_t> in(n);
  // Inputs stay below 2^24, so squares stay below 2^48. Many still exceed 32 bits, which would
  // expose a kernel that lost the upper half.
  for (uint64_t i = 0; i < n; ++i) in[i] = mix(static_cast<uint32_t>(i)) & 0xffffff;
  for (int round = 0; round < kMultiRounds; ++round) {
    const std::string where = "multi-device round " + std::to_string(round);
    std::vector<vekStream_t> streams(devices, nullptr);
    std::vector<uint32_t*> inD(devices, nullptr);
    std::vector<uint64_t*> outD(devices, nullptr);
    std::vector<std::vector<void*>> args(devices);
    std::vector<vekLaunchParams> params(devices);
    // The argument lists hold the address of count, so it has to live until the launch has been
    // made.
    uint64_t count = n;
    bool ok = true;
    for (int d = 0; d < devices && ok; ++d) {
      ok = STRESS_CALL(*fails, where, vekSetDevice(d)) &&
           STRESS_CALL(*fails, where, vekStreamCreateWithFlags(&streams[d], vekStreamNonBlocking)) &&
           STRESS_CALL(*fails, where, vekMalloc(&inD[d], n * sizeof(uint32_t))) &&
           STRESS_CALL(*fails, where, vekMalloc(&outD[d], n * sizeof(uint64_t))) &&
           STRESS_CALL(*fails, where, vekMemset(outD[d], 0, n * sizeof(uint64_t))) &&
           STRESS_CALL(*fails, where,
                       vekMemcpy(inD[d], in.data(), n * sizeof(uint32_t), vekMemcpyHostToDevice));
      // Each entry is the address of an argument, not its value. outD and inD have their full size
      // from the start and are never resized, so these addresses stay valid.
      args[d] = {&outD[d], &inD[d], &count};
      // Positional: the kernel language's macros hide the grid and block field names.
      // A different, odd-sized grid per device.
      params[d] = vekLaunchParams{
          reinterpret_cast<const void*>(&stressSquare), dim3(7 + d), dim3(64), args[d].data(), 0, streams[d]};
    }
    // One call starts the kernel on every device, each through its own stream.
    if (ok) ok = STRESS_CALL(*fails, where, vekExtLaunchMultiKernelMultiDevice(params.data(), devices, 0));
    for (int d = 0; d < devices && ok; ++d) {
      std::vector<uint64_t> out(n, 0);
      // The copy below would not wait for a non-blocking stream, so its stream is synchronised
      // first.
      ok = STRESS_CALL(*fails, where, vekStreamSynchronize(streams[d])) &&
           STRESS_CALL(*fails, where, vekSetDevice(d)) &&
           STRESS_CALL(*fails, where,
                       vekMemcpy(out.data(), outD[d], n * sizeof(uint64_t), vekMemcpyDeviceToHost));
      for (uint64_t i = 0; ok && i < n; ++i) {
        if (out[i] != static_cast<uint64_t>(in[i]) * in[i]) {
          fails->add(where + ": device " + std::to_string(d) + " element " + std::to_string(i) + " is " +
                     std::to_string(out[i]));
          break;
        }
      }
    }
    // Visits every device even after a failure; entries that were never filled are still null.
    for (int d = 0; d < devices; ++d) {
      if (streams[d]) STRESS_CALL(*fails, where, vekStreamDestroy(streams[d]));
      if (outD[d]) STRESS_CALL(*fails, where, vekFree(outD[d]));
      if (inD[d]) STRESS_CALL(*fails, where, vekFree(inD[d]));
    }
  }
}

// Whole-device synchronisation while other threads keep queueing work.
void deviceSyncer(int devices, const std::atomic<int>* running, Failures* fails) {
  // Stops when the other threads are done, or after 200 rounds if they take longer.
  for (int k = 0; running->load() > 0 && k < 200; ++k) {
    const int d = k % devices;
    if (!STRESS_CALL(*fails, "device syncer", vekSetDevice(d))) return;
    STRESS_CALL(*fails, "device syncer on device " + std::to_string(d), vekDeviceSynchronize());
    int count = 0;
    STRESS_CALL(*fails, "device syncer", vekGetDeviceCount(&count));
    if (count != devices) fails->add("device count changed to " + std::to_string(count));
    std::this_thread::yield();
  }
}

}  // namespace

TEST_CASE("Stress_runtime_many_threads_many_devices", "[stress]") {
  int devices = 0;
  REQUIRE(vekGetDeviceCount(&devices) == vekSuccess);
  INFO("VEK_EMU_DEVICES gives " << devices << " devices; the stress test wants several");
  REQUIRE(devices >= 2);

  Failures fails;
  // Counts the workers and the multi-device launcher. The syncer is left out because it waits for
  // this to reach 0.
  std::atomic<int> running{kWorkers + 1};
  std::vector<std::thread> threads;
  for (int id = 0; id < kWorkers; ++id)
    threads.emplace_back([&, id] {
      worker(id, devices, &fails);
      // Done here rather than inside worker, so that a worker that returns early is counted as
      // finished too.
      running.fetch_sub(1);
    });
  threads.emplace_back([&] {
    multiLauncher(devices, &fails);
    running.fetch_sub(1);
  });
  std::thread syncer(deviceSyncer, devices, &running, &fails);
  for (auto& t : threads) t.join();
  syncer.join();

  // Set before the check so that the collected messages are printed if it fails.
  INFO(fails.text());
  REQUIRE(fails.count() == 0);
  // Nothing is left running on any device.
  for (int d = 0; d < devices; ++d) {
    REQUIRE(vekSetDevice(d) == vekSuccess);
    REQUIRE(vekDeviceSynchronize() == vekSuccess);
  }
}
