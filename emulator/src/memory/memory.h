// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device memory: host memory owned by the runtime, 256-byte aligned, kept in
// one interval table per device. Copies, sets and frees look pointers up
// there, so running past an allocation or freeing twice is an error. Each
// allocation is a mapping of its own that ends in a page mapped without
// access, so kernels that run past it fault right behind the size rounded
// up to 256 bytes. Only an allocation of 64 KiB or more whose offset within
// a page another one already has leaves up to 3840 bytes before the page.
#ifndef VEK_EMU_SRC_MEMORY_MEMORY_H
#define VEK_EMU_SRC_MEMORY_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vek/vek_runtime.h"

namespace vekemu {

constexpr size_t kAllocAlignment = 256;

// HostRange: host memory a program registered (page-locked); the runtime
// neither maps nor frees it.
enum class RegionKind { Heap, ModuleGlobal, HostRange };

// What the program asked for, kept for pointer attributes.
struct RegionTag {
  bool managed = false;  // a managed allocation (host and devices use it)
  unsigned flags = 0;    // the flags of its allocation or registration
  int home = -1;         // the device current when host memory was made
};

struct Region {
  uintptr_t base = 0;
  size_t size = 0;      // what the caller asked for
  size_t charged = 0;   // what counts against the device's memory
  void* raw = nullptr;  // start of the mapping (heap regions)
  size_t mapped = 0;    // length of the mapping
  uintptr_t guard = 0;  // the inaccessible page at base + charged (heap regions)
  RegionKind kind = RegionKind::Heap;
  int device = -1;
  RegionTag tag;
};

class MemoryTable {
 public:
  MemoryTable(int device, size_t capacity) : device_(device), capacity_(capacity) {}
  ~MemoryTable();

  vekError_t allocate(size_t size, void** out, std::string* why, const RegionTag& tag = RegionTag());
  vekError_t free(void* p, std::string* why);
  // Module globals are entries of the table while their module is loaded.
  void addGlobal(void* p, size_t size);
  void removeGlobal(void* p);
  // Registered host memory: refused (false) where it overlaps a region.
  bool addHostRange(void* p, size_t size, const RegionTag& tag);
  // False when `p` is not the start of a registered range.
  bool removeHostRange(void* p);
  // The region that contains `p`.
  bool find(const void* p, Region* out) const;
  // The region that contains `p`, or the allocation whose rounding slack or
  // guard page `p` lies in.
  bool findNear(const void* p, Region* out) const;
  // Appends every region (the checked accesses' snapshot).
  void copyRegions(std::vector<Region>* out) const;
  // Frees every heap allocation (device reset).
  void freeAll();

  size_t used() const;
  size_t capacity() const { return capacity_; }

 private:
  bool findLocked(uintptr_t a, Region* out) const;
  void forgetLocked(const Region& r);

  const int device_;
  const size_t capacity_;
  mutable std::shared_mutex mu_;
  std::map<uintptr_t, Region> regions_;  // by base address
  size_t used_ = 0;
  // Live allocations of 64 KiB or more by their start's offset within a
  // page, in 256-byte steps: a new one takes the least used offset.
  unsigned offsetUsers_[16] = {};
  unsigned pickOffsetLocked(size_t charged);
};

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MEMORY_MEMORY_H
