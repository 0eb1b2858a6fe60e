// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "debug.h"
#include "registry.h"
#include "runtime.h"

namespace vekemu {

namespace {

constexpr size_t kPage = 4096;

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
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* raw = std::aligned_alloc(kPage, (charged + 2 * kPage - 1) / kPage * kPage);
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (!raw) {
    used_ -= charged;
    *why = "host memory exhausted";
    return vekErrorOutOfMemory;
  }
  void* p = static_cast<char*>(raw) + (serial_++ * 5 % (kPage / kAllocAlignment)) * kAllocAlignment;
  Region r;
  r.raw = raw;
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
  void* raw = it->second.raw;
  regions_.erase(it);
  lock.unlock();
  if (debugOn(DebugCat::Memory)) debugLog(DebugCat::Memory, "device %d: freeing %p", device_, p);
  std::free(raw);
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
      std::free(it->second.raw);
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
