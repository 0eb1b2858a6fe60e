// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernel-side entry points other than the barrier (barrier.cc).
#include "fiber/workitem.h"

#include <cstdlib>
#include <new>

#include "core/device_clock.h"
#include "core/device_sleep.h"
#include "device/device.h"

namespace vekemu {

thread_local __vek::WorkItem* tCurrentItem __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace vekemu

VEK_API __vek::WorkItem* __vek_current_item(void) {
  return vekemu::tCurrentItem;
}

VEK_API uint64_t __vek_wall_clock64(void) {
  // kWallClockRateKHz ticks per millisecond: 100 MHz, one tick per 10 ns.
  constexpr int64_t kNsPerTick = 1000000 / vekemu::kWallClockRateKHz;
  return static_cast<uint64_t>(vekemu::deviceNs() / kNsPerTick);
}

VEK_API void __vek_sleep(unsigned int n) {
  vekemu::deviceSleepNs(int64_t(n) * 1000);
}

namespace vekemu {
namespace {
// Trivially destructible: releaseBlockScratch frees it (see releaseThreadFibers).
struct Scratch {
  void* p;
  size_t capacity;
};
thread_local Scratch tScratch = {nullptr, 0};

}  // namespace

void releaseBlockScratch() {
  std::free(tScratch.p);
  tScratch = {nullptr, 0};
}

bool inBlockScratch(uintptr_t p, size_t size) {
  const auto base = reinterpret_cast<uintptr_t>(tScratch.p);
  return tScratch.p && p - base < tScratch.capacity && size <= tScratch.capacity - (p - base);
}

}  // namespace vekemu

VEK_API void* __vek_block_scratch(size_t bytes) {
  vekemu::Scratch& s = vekemu::tScratch;
  if (bytes > s.capacity) {
    // Doubling keeps a thread that meets ever larger blocks from
    // reallocating on each of them.
    size_t want = (bytes + 63) / 64 * 64;
    if (want < 2 * s.capacity) want = 2 * s.capacity;
    void* p = std::aligned_alloc(64, want);
    if (!p) throw std::bad_alloc();
    std::free(s.p);
    s.p = p;
    s.capacity = want;
  }
  return s.p;
}
