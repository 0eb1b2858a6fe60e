// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "device/address_space.h"

#include <cstdint>
#include <cstdio>

#include "device/runtime.h"
#include "memory/host_memory.h"
#include "memory/registered_vars.h"

namespace vekemu {

namespace {

std::string hexPtr(const void* p) {
  // A 64-bit address printed as 0x and 16 digits needs 19 bytes with the terminator.
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace

bool findRegion(const void* p, Region* out) {
  // The first table that claims the address wins, and later ones are not asked.
  for (auto& d : runtime().devices)
    if (d->memory.find(p, out)) return true;
  return registeredVars().find(p, out) || hostMemory().find(p, out);
}

bool findRegionNear(const void* p, Region* out) {
  for (auto& d : runtime().devices)
    if (d->memory.findNear(p, out)) return true;
  // Device variables have no slack or guard behind them.
  return registeredVars().find(p, out) || hostMemory().findNear(p, out);
}

vekError_t checkDeviceRange(const void* p, size_t size, const char* what, std::string* why) {
  Region r;
  // Runs even for a size of 0, so an empty range still needs a pointer inside a region.
  if (!findRegion(p, &r)) {
    *why = std::string(what) + " " + hexPtr(p) + " is not device memory";
    return vekErrorInvalidDevicePointer;
  }
  const size_t offset = reinterpret_cast<uintptr_t>(p) - r.base;
  // Subtracting keeps a huge size from wrapping, as offset + size could. In a 256-byte region at
  // offset 200, 56 bytes pass and 57 fail.
  if (size > r.size - offset) {
    *why = std::string(what) + " " + hexPtr(p) + ": " + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + " run past the end of a " + std::to_string(r.size) + "-byte region";
    return vekErrorInvalidValue;
  }
  return vekSuccess;
}

}  // namespace vekemu
