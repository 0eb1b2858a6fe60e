// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "exec/block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/faults.h"
#include "core/thread_end.h"
#include "device/device.h"
#include "device/runtime.h"
#include "exec/block_votes.h"
#include "exec/warp_groups.h"
#include "fault/device_checks.h"
#include "fault/kernel_fault.h"
#include "fiber/fiber.h"
#include "fiber/fiber_sanitizer.h"
#include "fiber/fiber_stack.h"
#include "fiber/workitem.h"

namespace vekemu {

namespace {

// A block's shared-memory frame: the static __shared__ variables (laid out
// by vekcc's block pass below the start of the dynamic part) and then the
// dynamic shared memory, placed so that its end, as the launch asked for
// it, meets an inaccessible page: a work-item that uses more than was asked
// faults (overruns below the alignment go unnoticed). With static variables
// the dynamic part starts at a multiple of their largest alignment.
constexpr size_t kSharedAlign = 16;
constexpr size_t kStaticAlign = 64;
constexpr size_t kSharedGuard = 4096;
// Room for the static part's alignment beyond the 64 KiB a block may use.
constexpr size_t kSharedBytes = kSharedMemPerBlock + 4096;

class SharedMemory {
 public:
  SharedMemory() {
    void* m = mmap(nullptr, kSharedBytes + kSharedGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(m);
    if (mprotect(base_ + kSharedBytes, kSharedGuard, PROT_NONE) != 0) {
      munmap(m, kSharedBytes + kSharedGuard);
      throw std::bad_alloc();
    }
  }
  ~SharedMemory() { munmap(base_, kSharedBytes + kSharedGuard); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  char* end() const { return base_ + kSharedBytes; }
  // Where `bytes` of dynamic shared memory start, after `staticBytes`.
  char* start(size_t bytes, size_t staticBytes) const {
    uintptr_t at =
        reinterpret_cast<uintptr_t>(end()) - (bytes + kSharedAlign - 1) / kSharedAlign * kSharedAlign;
    if (staticBytes) at &= ~uintptr_t(kStaticAlign - 1);
    return reinterpret_cast<char*>(at);
  }

 private:
  char* base_ = nullptr;
};

size_t stackBytes() {
  return runtime().settings.stackBytes * kSanitizerStackFactor;
}

// What a thread needs to run blocks; made on the first block it runs.
struct BlockScheduler {
  ThreadFaultGuard faults;
  std::vector<std::unique_ptr<ItemFiber>> items;  // fibers hold their address
  StackPool stacks{stackBytes()};
  SharedMemory shared;
  void* tsanItems = nullptr;  // the work-items' ThreadSanitizer fiber

  BlockScheduler() { tsanItems = tsanCreateFiber(); }
  ~BlockScheduler() {
    for (auto& f : items) releaseFiber(*f, stacks);
    items.clear();
    if (tsanItems) tsanDestroyFiber(tsanItems);
  }
};

// A plain pointer: a thread-local with a destructor is registered with the
// C library at first use, which ends the process when that registration
// finds no memory. Threads free it with releaseThreadFibers.
thread_local BlockScheduler* tScheduler = nullptr;

// Null when the thread's signal stack, shared memory or stack pool cannot be
// had (memory or mappings exhausted); `why` says which.
BlockScheduler* scheduler(std::string* why) {
  if (tScheduler) return tScheduler;
  try {
    tScheduler = new BlockScheduler;
    atThreadEnd(releaseThreadFibers);
  } catch (const std::exception& e) {
    try {
      *why = e.what();
    } catch (...) {
    }
  }
  return tScheduler;
}

std::string where(const KernelRun& k, const __vek::WorkItem& wi) {
  char buf[200];
  if (wi.tid.x == __vek::abi::kRowOfItems)
    snprintf(buf, sizeof buf,
             "kernel %s, block (%u,%u,%u), work-item (0..%u,%u,%u) (one of a row the compiler runs together)",
             k.kernelName, wi.bid.x, wi.bid.y, wi.bid.z, wi.bdim.x - 1, wi.tid.y, wi.tid.z);
  else
    snprintf(buf, sizeof buf, "kernel %s, block (%u,%u,%u), work-item (%u,%u,%u)", k.kernelName, wi.bid.x,
             wi.bid.y, wi.bid.z, wi.tid.x, wi.tid.y, wi.tid.z);
  return buf;
}

// Records why an item failed in `k`.
void reportFailure(KernelRun& k, const BlockScheduler& s, const ItemFiber& f) {
  if (f.state == ItemState::Failed) {
    k.failWith(vekErrorLaunchFailure, "a work-item threw", [&] { return where(k, f.wi) + ": " + f.failure; });
    return;
  }
  FaultSite site;
  site.shared = static_cast<const char*>(f.wi.dynamicShared);
  site.sharedBytes = k.dynamicShared;
  site.staticBytes = k.staticShared;
  site.sharedEnd = s.shared.end();
  site.stackBytes = stackBytes();
  k.failWith(faultError(f.fault), "a work-item faulted",
             [&] { return where(k, f.wi) + ": " + describeFault(f.fault, site); });
}

inline bool failedItem(KernelRun& k, const BlockScheduler& s, const ItemFiber& f) {
  if (f.state != ItemState::Failed && f.state != ItemState::Faulted) return false;
  reportFailure(k, s, f);
  return true;
}

// Ends a block early: work-items stopped at a barrier are abandoned; parked
// fibers (their item ended, threw or faulted) stay for the next block.
void discard(BlockScheduler& s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (s.items[i]->state == ItemState::AtBarrier || s.items[i]->state == ItemState::AtWarp)
      abandonItem(*s.items[i]);
}

// Names the setting, so that the reader knows what to turn down.
void failNoStacks(KernelRun& k, const BlockScheduler& s) {
  size_t stacks = 0;
  for (const auto& f : s.items) stacks += f->stack.bottom != nullptr;
  k.failWith(vekErrorLaunchFailure, "out of memory or mappings for fiber stacks (see VEK_EMU_STACK)", [&] {
    return std::string("kernel ") + k.kernelName + ": out of memory or mappings for fiber stacks (" +
           std::to_string(k.itemsPerBlock) + " work-items per block, " + std::to_string(stacks) +
           " stacks on this thread, VEK_EMU_STACK=" + std::to_string(runtime().settings.stackBytes / 1024) +
           "K each" + (kSanitizerStackFactor > 1 ? " times " + std::to_string(kSanitizerStackFactor) : "") +
           ")";
  });
}

void runItems(KernelRun& k, BlockScheduler& s, const dim3& bid, void* shared) {
  const uint32_t n = k.itemsPerBlock;
  try {
    while (s.items.size() < n) s.items.push_back(std::make_unique<ItemFiber>());
  } catch (const std::bad_alloc&) {
    k.failPlain(vekErrorOutOfMemory, "host memory exhausted");
    return;
  }
  dim3 tid(0, 0, 0);  // of the next item to start, stepped x fastest (no divisions)
  auto init = [&](uint32_t i) -> ItemFiber& {
    ItemFiber& f = *s.items[i];
    f.wi.tid = tid;
    f.wi.bid = bid;
    f.wi.bdim = k.block;
    f.wi.gdim = k.grid;
    f.wi.dynamicShared = shared;
    f.wi.scheduler = &f;
    f.index = i;
    f.task.info = k.info;
    f.task.args = k.args;
    f.task.restEnd = i == 0 ? n : 0;
    f.task.wholeBlock = false;
    f.tsanFiber = s.tsanItems;
    if (++tid.x == k.block.x) {
      tid.x = 0;
      if (++tid.y == k.block.y) {
        tid.y = 0;
        ++tid.z;
      }
    }
    return f;
  };

  // Item 0 finds out whether this block needs fibers at all; without a
  // barrier it runs the whole block.
  try {
    startItem(init(0), s.stacks);
  } catch (const std::bad_alloc&) {
    failNoStacks(k, s);
    return;
  }
  if (failedItem(k, s, *s.items[0]) || s.items[0]->state == ItemState::Done) return;

  // Items are counted as they stop, in index order, so a round needs no scan:
  // `ended` is the lowest-numbered item that ended in it. Items in warp
  // primitives go on in groups before the next __syncthreads() round.
  uint32_t done = 0, atWarp = 0;
  const ItemFiber* ended = nullptr;
  auto stopped = [&](const ItemFiber& f) {
    if (f.state == ItemState::Done && done++ == 0) ended = &f;
    if (f.state == ItemState::AtWarp) ++atWarp;
  };
  uint32_t started = 1;
  if (const uint32_t first = s.items[0]->index; first != 0) {
    // Items 0 to first-1 ended one after another on item 0's fiber, which
    // item `first` now holds, stopped in a warp primitive (warp.cc).
    std::swap(s.items[0], s.items[first]);
    for (uint32_t i = 0; i < first; ++i) {
      ItemFiber& f = *s.items[i];
      f.wi.tid = __vek::indexIn(i, k.block);
      f.wi.bid = bid;
      f.wi.bdim = k.block;
      f.wi.gdim = k.grid;
      f.index = i;
      f.state = ItemState::Done;
      stopped(f);
    }
    tid = __vek::indexIn(first + 1, k.block);
    started = first + 1;
  }
  stopped(*s.items[started - 1]);
  try {
    for (; started < n; ++started) {
      startItem(init(started), s.stacks);
      if (failedItem(k, s, *s.items[started])) {
        discard(s, started + 1);
        return;
      }
      stopped(*s.items[started]);
    }
  } catch (const std::bad_alloc&) {
    failNoStacks(k, s);
    discard(s, started);
    return;
  }

  for (;;) {
    if (done == n) return;
    if (atWarp != 0) {
      const ItemFiber* stuck = nullptr;
      std::string why;
      const uint32_t released = releaseWarpGroups(s.items, n, &stuck, &why);
      if (released == 0) {
        k.failWith(vekErrorLaunchFailure, "work-items stuck at a warp primitive",
                   [&] { return where(k, stuck->wi) + ": " + why; });
        discard(s, n);
        return;
      }
      atWarp -= released;
      for (uint32_t i = 0; i < n; ++i) {
        ItemFiber& f = *s.items[i];
        if (f.state != ItemState::AtWarp || !f.warp.ready) continue;
        f.warp.ready = false;
        resumeItem(f);
        if (failedItem(k, s, f)) {
          discard(s, n);
          return;
        }
        stopped(f);
      }
      continue;
    }
    if (done != 0) {
      k.failWith(vekErrorLaunchFailure,
                 "a work-item ended while others wait at __syncthreads() (divergent barrier)", [&] {
                   return where(k, ended->wi) + ": ended while " + std::to_string(n - done) +
                          " work-item(s) of its block wait at __syncthreads() (divergent barrier)";
                 });
      discard(s, n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      resumeItem(*s.items[i]);
      if (failedItem(k, s, *s.items[i])) {
        discard(s, n);
        return;
      }
      stopped(*s.items[i]);
    }
  }
}

}  // namespace

char gInBlockFunction = 0;

bool usesBlockFunction(const __vekKernelInfo& info) {
  return !info.fiberReason && info.runBlock && !runtime().settings.forceFibers && !faultBarrierNoop();
}

void KernelRun::fail(vekError_t code, const std::string& w) noexcept {
  std::lock_guard<std::mutex> lock(mu);
  if (!failed.load()) {
    error = code;
    try {
      why = w;
    } catch (...) {
      plainWhy = "no memory for the failure's description";
    }
  }
  failed.store(true);
}

void KernelRun::failPlain(vekError_t code, const char* plain) noexcept {
  std::lock_guard<std::mutex> lock(mu);
  if (!failed.load()) {
    error = code;
    plainWhy = plain;
  }
  failed.store(true);
}

void releaseThreadFibers() {
  // Parked fibers go while the thread still runs, before thread-local
  // destructors that the code they ran may need.
  delete tScheduler;
  tScheduler = nullptr;
  releaseBlockScratch();
}

namespace {

// Dynamic shared memory is not cleared between blocks on hardware either.
// The pattern is a debugging aid (a read before the first write shows the
// same garbage every run); it costs a memset per block, so it is on only
// when asked for, and with the fault that makes barriers not wait, where
// such reads are the point.
size_t fillBytes(const KernelRun& k) {
  return runtime().settings.fillShared || faultBarrierNoop() ? k.dynamicShared : 0;
}

// Blocks of a kernel with a block function, one after another in one entry
// of item 0's fiber.
void runBlockFunction(KernelRun& k, BlockScheduler& s, const dim3& first, uint64_t blocks) {
  if (s.items.empty()) s.items.push_back(std::make_unique<ItemFiber>());
  ItemFiber& f = *s.items[0];
  char* shared = s.shared.start(k.dynamicShared, k.staticShared);
  setBlockShared(shared, k.dynamicShared, k.staticShared);
  f.wi.tid = dim3(0, 0, 0);
  f.wi.bid = first;
  f.wi.bdim = k.block;
  f.wi.gdim = k.grid;
  f.wi.dynamicShared = shared;
  f.wi.scheduler = &gInBlockFunction;
  f.task.info = k.info;
  f.task.args = k.args;
  f.task.restEnd = 0;
  f.task.wholeBlock = true;
  f.task.blocks = blocks;
  f.task.grid = k.grid;
  f.task.stop = &k.failed;
  f.task.fillBytes = fillBytes(k);
  f.task.blockStart = &resetBlockVotes;
  f.tsanFiber = s.tsanItems;
  try {
    startItem(f, s.stacks);
  } catch (const std::bad_alloc&) {
    failNoStacks(k, s);
    return;
  }
  f.task.blocks = 1;
  failedItem(k, s, f);
}

// One block of a kernel without a block function.
void runBlock(KernelRun& k, BlockScheduler& s, const dim3& bid) {
  char* shared = s.shared.start(k.dynamicShared, k.staticShared);
  if (const size_t n = fillBytes(k)) std::memset(shared, 0xA5, n);
  resetBlockVotes();
  __vek::WorkItem* const saved = tCurrentItem;
  setBlockShared(shared, k.dynamicShared, k.staticShared);
  try {
    runItems(k, s, bid, shared);
  } catch (const std::exception&) {
    // Only the runtime's own bookkeeping throws here (kernels' exceptions
    // stay in their fibers), and only for want of memory.
    k.failPlain(vekErrorOutOfMemory, "host memory exhausted while running a block");
    discard(s, static_cast<uint32_t>(std::min<size_t>(s.items.size(), k.itemsPerBlock)));
  }
  tCurrentItem = saved;
}

}  // namespace

void runBlocks(KernelRun& k, uint64_t first, uint64_t last) {
  dim3 bid = __vek::indexIn(first, k.grid);
  std::string why;
  BlockScheduler* const made = scheduler(&why);
  if (!made) {
    k.failWith(vekErrorOutOfMemory, "no memory or mappings for a thread's block state", [&] {
      return std::string("kernel ") + k.kernelName +
             ": no memory or mappings for a thread's block state (signal stack, shared memory, stack "
             "pool): " +
             why;
    });
    return;
  }
  BlockScheduler& s = *made;
  if (k.blockFunction) {
    __vek::WorkItem* const saved = tCurrentItem;
    try {
      runBlockFunction(k, s, bid, last - first);
    } catch (const std::exception&) {
      k.failPlain(vekErrorOutOfMemory, "host memory exhausted while running a block");
    }
    tCurrentItem = saved;
    return;
  }
  for (uint64_t b = first; b < last; ++b) {
    if (k.failed.load(std::memory_order_relaxed)) break;
    runBlock(k, s, bid);
    stepIndex(&bid, k.grid);
  }
}

}  // namespace vekemu
