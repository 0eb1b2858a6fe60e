// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "device/device.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "arch.h"

namespace vekemu {

namespace {

// "vxd120" -> major 4 (the family letter), minor 2 (the generation digit).
void versionOf(const std::string& arch, int* major, int* minor) {
  // Reads the name by position: in "vxd120", base[2] is 'd', giving 4, and base[4] is '2', giving
  // 2. A name too short for a position gets the default for that part, 1 for major and 0 for
  // minor.
  const std::string base = archBaseName(arch);
  *major = base.size() > 2 ? base[2] - 'a' + 1 : 1;
  *minor = base.size() > 4 ? base[4] - '0' : 0;
}

}  // namespace

// The same `memoryBytes` sizes the memory table and is reported as totalGlobalMem, so the two
// agree. Everything a program can query is then filled into `props` here, and deviceAttribute only
// reads it back.
Device::Device(int ord, const DeviceSetting& s, size_t memoryBytes, unsigned workerThreads)
    : ordinal(ord), arch(s.arch), memory(ord, memoryBytes) {
  // Clears the whole struct first, so a property not assigned below reads as 0 instead of leftover
  // memory.
  std::memset(&props, 0, sizeof props);
  const std::string base = archBaseName(arch);
  // The display name carries the base name, while archName below keeps the configured string with
  // its features. Both calls cut a long text to the field's size and still terminate it.
  snprintf(props.name, sizeof props.name, "vek emulated GPU %d (%s)", ord, base.c_str());
  snprintf(props.archName, sizeof props.archName, "%s", arch.c_str());
  props.totalGlobalMem = memoryBytes;
  props.sharedMemPerBlock = kSharedMemPerBlock;
  props.regsPerBlock = 65536;
  props.warpSize = 32;
  props.maxThreadsPerBlock = kMaxThreadsPerBlock;
  // Each dimension has its own limit, separate from the total: a 32x32x2 block is within all
  // three, yet its 2048 threads exceed the 1024 of maxThreadsPerBlock.
  props.maxThreadsDim[0] = 1024;
  props.maxThreadsDim[1] = 1024;
  props.maxThreadsDim[2] = 64;
  props.maxGridSize[0] = INT_MAX;
  props.maxGridSize[1] = 65535;
  props.maxGridSize[2] = 65535;
  props.clockRate = 1500000;
  // In kHz, like the constant: 100000 stands for 100 MHz.
  props.wallClockRate = kWallClockRateKHz;
  props.memoryClockRate = 1000000;
  props.memoryBusWidth = 256;
  props.totalConstMem = 64 * 1024;
  versionOf(arch, &props.major, &props.minor);
  // A compute unit per worker thread: that is how many blocks run at once.
  props.multiProcessorCount = static_cast<int>(workerThreads);
  props.l2CacheSize = 4 * 1024 * 1024;
  props.maxThreadsPerMultiProcessor = 2048;
  props.computeMode = 0;
  props.concurrentKernels = 1;
  props.pciDomainID = 0;
  // Derived from the ordinal so that devices differ in bus id while domain and device id stay 0:
  // device 0 gets 16, device 1 gets 17.
  props.pciBusID = 0x10 + ord;
  props.pciDeviceID = 0;
  props.maxSharedMemoryPerMultiProcessor = 2 * kSharedMemPerBlock;
  props.isMultiGpuBoard = 0;
  props.canMapHostMemory = 1;
  props.integrated = 0;
  // One setting drives both managed-memory flags, so concurrent access is reported exactly when
  // managed memory is.
  props.managedMemory = s.managed ? 1 : 0;
  props.concurrentManagedAccess = props.managedMemory;
}

// Answers come from `props` alone, which keeps them consistent with the property struct. A new
// attribute needs a case here and a field that the constructor fills.
bool deviceAttribute(const Device& d, vekDeviceAttribute_t attr, int* value) {
  const vekDeviceProp_t& p = d.props;
  switch (attr) {
    case vekDeviceAttributeMaxThreadsPerBlock:
      *value = p.maxThreadsPerBlock;
      return true;
    case vekDeviceAttributeMaxBlockDimX:
      *value = p.maxThreadsDim[0];
      return true;
    case vekDeviceAttributeMaxBlockDimY:
      *value = p.maxThreadsDim[1];
      return true;
    case vekDeviceAttributeMaxBlockDimZ:
      *value = p.maxThreadsDim[2];
      return true;
    case vekDeviceAttributeMaxGridDimX:
      *value = p.maxGridSize[0];
      return true;
    case vekDeviceAttributeMaxGridDimY:
      *value = p.maxGridSize[1];
      return true;
    case vekDeviceAttributeMaxGridDimZ:
      *value = p.maxGridSize[2];
      return true;
    // The casts here and for constant memory narrow to the int result; both values are 65536,
    // which fits.
    case vekDeviceAttributeMaxSharedMemoryPerBlock:
      *value = static_cast<int>(p.sharedMemPerBlock);
      return true;
    case vekDeviceAttributeTotalConstantMemory:
      *value = static_cast<int>(p.totalConstMem);
      return true;
    case vekDeviceAttributeWarpSize:
      *value = p.warpSize;
      return true;
    case vekDeviceAttributeClockRate:
      *value = p.clockRate;
      return true;
    // This is the worker thread count given to the constructor, so it varies with the
    // configuration.
    case vekDeviceAttributeMultiprocessorCount:
      *value = p.multiProcessorCount;
      return true;
    case vekDeviceAttributeComputeMode:
      *value = p.computeMode;
      return true;
    case vekDeviceAttributeConcurrentKernels:
      *value = p.concurrentKernels;
      return true;
    case vekDeviceAttributePciBusId:
      *value = p.pciBusID;
      return true;
    case vekDeviceAttributePciDeviceId:
      *value = p.pciDeviceID;
      return true;
    case vekDeviceAttributeManagedMemory:
      *value = p.managedMemory;
      return true;
    case vekDeviceAttributePciDomainId:
      *value = p.pciDomainID;
      return true;
    case vekDeviceAttributeMemoryBusWidth:
      *value = p.memoryBusWidth;
      return true;
    case vekDeviceAttributeMemoryClockRate:
      *value = p.memoryClockRate;
      return true;
    case vekDeviceAttributeComputeCapabilityMajor:
      *value = p.major;
      return true;
    case vekDeviceAttributeComputeCapabilityMinor:
      *value = p.minor;
      return true;
    case vekDeviceAttributeMaxThreadsPerMultiProcessor:
      *value = p.maxThreadsPerMultiProcessor;
      return true;
    case vekDeviceAttributeL2CacheSize:
      *value = p.l2CacheSize;
      return true;
    case vekDeviceAttributeWallClockRate:
      *value = p.wallClockRate;
      return true;
  }
  // Reached only by a value that no case lists; `*value` is then left unwritten, so the caller
  // must check the result before using it.
  return false;
}

}  // namespace vekemu
