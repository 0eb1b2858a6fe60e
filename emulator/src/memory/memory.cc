// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "core/debug.h"
#include "memory/region_generation.h"

namespace vekemu {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2 * 1024 * 1024;

size_t roundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// Allocations from this size on may lie a few 256-byte steps below their
// guard page (see hostAllocate).
constexpr size_t kRotateFrom = 64 * 1024;
constexpr unsigned kOffsets = kPage / kAllocAlignment;

// The offset class (0..15) of an allocation's start within its page.
unsigned offsetClass(uintptr_t base) {
  return static_cast<unsigned>(base % kPage / kAllocAlignment);
}

// Host memory for one allocation of `charged` bytes (a multiple of 256): a
// mapping of its own that ends in a page nobody may touch, with the
// allocation placed below that page, so a kernel that runs past the end
// faults instead of landing in a neighbour.
//   [start ... unused ... | allocation | slack | guard page]
// Two buffers of one size would start at the same offset within a page, and
// a kernel walking both in step with a stride of whole pages would keep
// hitting the same cache sets (a grid-stride loop ran 3-6x slower so). Large
// allocations, the only ones such a walk has room in, therefore may leave
// `slackSteps` (0..15) times 256 bytes below the guard. Large blocks also get
// a 2 MiB-aligned mapping whose guard sits at a 2 MiB boundary and ask for
// transparent huge pages (THP runs in madvise mode by default): a kernel
// striding through a buffer would otherwise miss the TLB on almost every
// element.
bool hostAllocate(size_t charged, unsigned slackSteps, Region* r) {
  const bool huge = charged >= kHugePage;
  const size_t slack = slackSteps * kAllocAlignment;
  const size_t toGuard = roundUp(charged + slack, huge ? kHugePage : kPage);
  const size_t len = toGuard + kPage;
  const size_t extra = huge ? kHugePage : 0;  // room to align the start
  void* m =
      mmap(nullptr, len + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(m);
  if (huge) {
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(m, aligned - start);
    const uintptr_t end = start + len + extra, used = aligned + len;
    if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
    start = aligned;
    madvise(reinterpret_cast<void*>(start), toGuard, MADV_HUGEPAGE);  // advice only
  }
  const uintptr_t guard = start + toGuard;
  if (mprotect(reinterpret_cast<void*>(guard), kPage, PROT_NONE) != 0) {
    munmap(reinterpret_cast<void*>(start), len);
    return false;
  }
  r->raw = reinterpret_cast<void*>(start);
  r->mapped = len;
  r->guard = guard;
  r->base = guard - slack - charged;
  return true;
}

void hostRelease(const Region& r) {
  munmap(r.raw, r.mapped);
}

std::string hexPtr(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace

MemoryTable::~MemoryTable() {
  freeAll();
}

unsigned MemoryTable::pickOffsetLocked(size_t charged) {
  if (charged < kRotateFrom) return 0;
  // With no slack the allocation starts at -charged within its page; each
  // step of slack moves it down by 256 bytes.
  const unsigned natural = offsetClass(0 - charged);
  unsigned best = 0;
  for (unsigned k = 1; k < kOffsets; ++k)
    if (offsetUsers_[(natural - k) % kOffsets] < offsetUsers_[(natural - best) % kOffsets]) best = k;
  ++offsetUsers_[(natural - best) % kOffsets];
  return best;
}

vekError_t MemoryTable::allocate(size_t size, void** out, std::string* why, const RegionTag& tag) {
  const size_t charged = (size + kAllocAlignment - 1) / kAllocAlignment * kAllocAlignment;
  unsigned slackSteps;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (charged < size || charged > capacity_ - used_) {
      *why = "device " + std::to_string(device_) + " has " + std::to_string(capacity_ - used_) +
             " bytes free, " + std::to_string(size) + " requested";
      return vekErrorOutOfMemory;
    }
    used_ += charged;
    slackSteps = pickOffsetLocked(charged);
  }
  Region r;
  const bool ok = hostAllocate(charged, slackSteps, &r);
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (!ok) {
    used_ -= charged;
    if (charged >= kRotateFrom) --offsetUsers_[(offsetClass(0 - charged) - slackSteps) % kOffsets];
    *why = "host memory exhausted";
    return vekErrorOutOfMemory;
  }
  void* p = reinterpret_cast<void*>(r.base);
  r.size = size;
  r.charged = charged;
  r.kind = RegionKind::Heap;
  r.device = device_;
  r.tag = tag;
  try {
    regions_[r.base] = r;
  } catch (...) {
    forgetLocked(r);
    hostRelease(r);
    throw;
  }
  regionsChanged();
  *out = p;
  if (debugOn(DebugCat::Memory))
    debugLog(DebugCat::Memory, "device %d: allocated %zu bytes at %p, guard page at %p", device_, size, p,
             reinterpret_cast<void*>(r.guard));
  return vekSuccess;
}

// Takes a heap region out of the accounting; the caller holds mu_ and then
// unmaps it.
void MemoryTable::forgetLocked(const Region& r) {
  used_ -= r.charged;
  if (r.charged >= kRotateFrom) --offsetUsers_[offsetClass(r.base)];
}

vekError_t MemoryTable::free(void* p, std::string* why) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = regions_.find(reinterpret_cast<uintptr_t>(p));
  if (it == regions_.end()) {
    *why = hexPtr(p) + " is not the start of an allocation on device " + std::to_string(device_);
    return vekErrorInvalidDevicePointer;
  }
  if (it->second.kind != RegionKind::Heap) {
    const bool global = it->second.kind == RegionKind::ModuleGlobal;
    *why =
        hexPtr(p) + (global ? " is a module global" : " is registered host memory") + ", not an allocation";
    return vekErrorInvalidDevicePointer;
  }
  const Region r = it->second;
  regions_.erase(it);
  forgetLocked(r);
  regionsChanged();
  lock.unlock();
  if (debugOn(DebugCat::Memory)) debugLog(DebugCat::Memory, "device %d: freeing %p", device_, p);
  hostRelease(r);
  return vekSuccess;
}

void MemoryTable::addGlobal(void* p, size_t size) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  Region r;
  r.base = reinterpret_cast<uintptr_t>(p);
  r.size = size;
  r.kind = RegionKind::ModuleGlobal;
  r.device = device_;
  regions_.emplace(r.base, r);  // an instance shared by two loads is entered once
  regionsChanged();
}

void MemoryTable::removeGlobal(void* p) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = regions_.find(reinterpret_cast<uintptr_t>(p));
  if (it != regions_.end() && it->second.kind == RegionKind::ModuleGlobal) regions_.erase(it);
  regionsChanged();
}

bool MemoryTable::addHostRange(void* p, size_t size, const RegionTag& tag) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto next = regions_.lower_bound(a);
  if (next != regions_.end() && next->first - a < size) return false;
  if (next != regions_.begin()) {
    const Region& below = std::prev(next)->second;
    if (a - below.base < std::max<size_t>(below.size, 1)) return false;
  }
  Region r;
  r.base = a;
  r.size = size;
  r.kind = RegionKind::HostRange;
  r.tag = tag;
  regions_.emplace(a, r);
  regionsChanged();
  return true;
}

bool MemoryTable::removeHostRange(void* p) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = regions_.find(reinterpret_cast<uintptr_t>(p));
  if (it == regions_.end() || it->second.kind != RegionKind::HostRange) return false;
  regions_.erase(it);
  regionsChanged();
  return true;
}

bool MemoryTable::findLocked(uintptr_t a, Region* out) const {
  auto it = regions_.upper_bound(a);
  if (it == regions_.begin()) return false;
  --it;
  const Region& r = it->second;
  // A zero-sized region still owns its base address.
  if (a != r.base && a - r.base >= r.size) return false;
  *out = r;
  return true;
}

bool MemoryTable::findNear(const void* p, Region* out) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (findLocked(a, out)) return true;
  auto it = regions_.upper_bound(a);
  if (it == regions_.begin()) return false;
  --it;
  const Region& r = it->second;
  if (r.kind != RegionKind::Heap || a >= r.guard + kPage) return false;
  *out = r;
  return true;
}

bool MemoryTable::find(const void* p, Region* out) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return findLocked(reinterpret_cast<uintptr_t>(p), out);
}

void MemoryTable::freeAll() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  for (auto it = regions_.begin(); it != regions_.end();) {
    if (it->second.kind == RegionKind::Heap) {
      forgetLocked(it->second);
      hostRelease(it->second);
      it = regions_.erase(it);
    } else {
      ++it;
    }
  }
  regionsChanged();
}

void MemoryTable::copyRegions(std::vector<Region>* out) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  for (const auto& e : regions_) out->push_back(e.second);
}

size_t MemoryTable::used() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return used_;
}

}  // namespace vekemu
