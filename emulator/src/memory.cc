// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "debug.h"
#include "registry.h"
#include "runtime.h"

namespace vekemu {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2 * 1024 * 1024;

// Host memory for one allocation: `bytes` plus a page of room for the
// offset below. Large blocks get their own 2 MiB-aligned mapping and ask for
// transparent huge pages (THP runs in madvise mode by default): a kernel
// striding through a buffer would otherwise miss the TLB on almost every
// element. `*mapped` is the mapping's length, 0 for heap memory.
void* hostAllocate(size_t bytes, size_t* mapped) {
  const size_t len = (bytes + 2 * kPage - 1) / kPage * kPage;
  *mapped = 0;
  if (len < kHugePage) return std::aligned_alloc(kPage, len);
  const size_t len2 = (len + kHugePage - 1) / kHugePage * kHugePage;
  void* m = mmap(nullptr, len2 + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(m, aligned - start);
  const size_t tail = start + len2 + kHugePage - (aligned + len2);
  if (tail) munmap(reinterpret_cast<void*>(aligned + len2), tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, len2, MADV_HUGEPAGE);  // advice only: without THP the pages stay small
  *mapped = len2;
  return p;
}

void hostRelease(const Region& r) {
  if (r.mapped)
    munmap(r.raw, r.mapped);
  else
    std::free(r.raw);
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

vekError_t MemoryTable::allocate(size_t size, void** out, std::string* why) {
  const size_t charged = (size + kAllocAlignment - 1) / kAllocAlignment * kAllocAlignment;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (charged < size || charged > capacity_ - used_) {
      *why = "device " + std::to_string(device_) + " has " + std::to_string(capacity_ - used_) +
             " bytes free, " + std::to_string(size) + " requested";
      return vekErrorOutOfMemory;
    }
    used_ += charged;
  }
  // Large blocks come page-aligned from the host, so two buffers would share
  // every offset within a page and a kernel walking both in step would keep
  // hitting the same cache sets. Each allocation starts at its own multiple
  // of 256 bytes within a page instead.
  size_t mapped = 0;
  void* raw = hostAllocate(charged, &mapped);
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (!raw) {
    used_ -= charged;
    *why = "host memory exhausted";
    return vekErrorOutOfMemory;
  }
  void* p = static_cast<char*>(raw) + (serial_++ * 5 % (kPage / kAllocAlignment)) * kAllocAlignment;
  Region r;
  r.raw = raw;
  r.mapped = mapped;
  r.base = reinterpret_cast<uintptr_t>(p);
  r.size = size;
  r.charged = charged;
  r.kind = RegionKind::Heap;
  r.device = device_;
  regions_[r.base] = r;
  *out = p;
  if (debugOn(DebugCat::Memory))
    debugLog(DebugCat::Memory, "device %d: allocated %zu bytes at %p", device_, size, p);
  return vekSuccess;
}

vekError_t MemoryTable::free(void* p, std::string* why) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = regions_.find(reinterpret_cast<uintptr_t>(p));
  if (it == regions_.end()) {
    *why = hexPtr(p) + " is not the start of an allocation on device " + std::to_string(device_);
    return vekErrorInvalidDevicePointer;
  }
  if (it->second.kind != RegionKind::Heap) {
    *why = hexPtr(p) + " is a module global, not an allocation";
    return vekErrorInvalidDevicePointer;
  }
  used_ -= it->second.charged;
  const Region r = it->second;
  regions_.erase(it);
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
}

void MemoryTable::removeGlobal(void* p) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = regions_.find(reinterpret_cast<uintptr_t>(p));
  if (it != regions_.end() && it->second.kind == RegionKind::ModuleGlobal) regions_.erase(it);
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

bool MemoryTable::find(const void* p, Region* out) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return findLocked(reinterpret_cast<uintptr_t>(p), out);
}

void MemoryTable::freeAll() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  for (auto it = regions_.begin(); it != regions_.end();) {
    if (it->second.kind == RegionKind::Heap) {
      hostRelease(it->second);
      used_ -= it->second.charged;
      it = regions_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t MemoryTable::used() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return used_;
}

bool findRegion(const void* p, Region* out) {
  for (auto& d : runtime().devices)
    if (d->memory.find(p, out)) return true;
  return findRegisteredVar(p, out);
}

vekError_t checkDeviceRange(const void* p, size_t size, const char* what, std::string* why) {
  Region r;
  if (!findRegion(p, &r)) {
    *why = std::string(what) + " " + hexPtr(p) + " is not device memory";
    return vekErrorInvalidDevicePointer;
  }
  const size_t offset = reinterpret_cast<uintptr_t>(p) - r.base;
  if (size > r.size - offset) {
    *why = std::string(what) + " " + hexPtr(p) + ": " + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + " run past the end of a " + std::to_string(r.size) + "-byte region";
    return vekErrorInvalidValue;
  }
  return vekSuccess;
}

}  // namespace vekemu
