// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: managed memory. Host and devices share one memory here, so
// a managed allocation is a device allocation both sides use in place;
// prefetches and advice are checked and then have nothing to move.
#include <string>

#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/runtime.h"
#include "queue/device_streams.h"

using namespace vekemu;

namespace {

#define MANAGED_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

vekError_t mallocManaged(void** ptr, size_t size, unsigned flags) {
  VEK_INIT_OR_RETURN();
  MANAGED_RETURN_IF(!ptr, vekErrorInvalidValue, "result pointer is null");
  MANAGED_RETURN_IF(
      flags != vekMemAttachGlobal && flags != vekMemAttachHost, vekErrorInvalidValue,
      "flags " + std::to_string(flags) + " are neither vekMemAttachGlobal nor vekMemAttachHost");
  Device* d = currentDevice();
  MANAGED_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  MANAGED_RETURN_IF(!d->props.managedMemory, vekErrorNotSupported,
                    "device " + std::to_string(d->ordinal) + " has no managed memory (VEK_EMU_MANAGED)");
  if (size == 0) {
    *ptr = nullptr;
    return vekSuccess;
  }
  RegionTag tag;
  tag.managed = true;
  tag.flags = flags;
  tag.home = d->ordinal;
  std::string why;
  const vekError_t e = d->memory.allocate(size, ptr, &why, tag);
  MANAGED_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// [p, p + count) inside one managed allocation.
vekError_t checkManagedRange(const void* p, size_t count) {
  MANAGED_RETURN_IF(!p || count == 0, vekErrorInvalidValue, "null pointer or zero count");
  Region r;
  MANAGED_RETURN_IF(!findRegion(p, &r) || !r.tag.managed, vekErrorInvalidValue,
                    "pointer is not managed memory (vekMallocManaged)");
  const size_t offset = reinterpret_cast<uintptr_t>(p) - r.base;
  MANAGED_RETURN_IF(count > r.size - offset, vekErrorInvalidValue,
                    std::to_string(count) + " bytes at offset " + std::to_string(offset) +
                        " run past the end of a " + std::to_string(r.size) + "-byte managed allocation");
  return vekSuccess;
}

// A device that can hold managed memory, or the host.
vekError_t checkLocation(int device, const char* what) {
  if (device == vekCpuDeviceId) return vekSuccess;
  Device* d = deviceAt(device);
  MANAGED_RETURN_IF(
      !d, vekErrorInvalidDevice,
      std::string(what) + " " + std::to_string(device) + " is neither a device nor vekCpuDeviceId");
  MANAGED_RETURN_IF(!d->props.concurrentManagedAccess, vekErrorInvalidDevice,
                    std::string(what) + " " + std::to_string(device) + " has no managed memory");
  return vekSuccess;
}

vekError_t prefetch(const void* p, size_t count, int dstDevice, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  VEK_RETURN_IF_ERROR(checkManagedRange(p, count));
  return checkLocation(dstDevice, "destination device");
}

vekError_t advise(const void* p, size_t count, int advice, int device) {
  VEK_INIT_OR_RETURN();
  MANAGED_RETURN_IF(advice < vekMemAdviseSetReadMostly || advice > vekMemAdviseUnsetAccessedBy,
                    vekErrorInvalidValue, "advice " + std::to_string(advice) + " is not 1..6");
  VEK_RETURN_IF_ERROR(checkManagedRange(p, count));
  // Read-mostly advice names no device.
  if (advice == vekMemAdviseSetReadMostly || advice == vekMemAdviseUnsetReadMostly) return vekSuccess;
  return checkLocation(device, "device");
}

}  // namespace

VEK_API vekError_t vekMallocManaged(void** ptr, size_t size, unsigned int flags) {
  VEK_ENTRY(mallocManaged(ptr, size, flags));
}
VEK_API vekError_t vekMemPrefetchAsync(const void* devPtr, size_t count, int dstDevice, vekStream_t stream) {
  VEK_ENTRY(prefetch(devPtr, count, dstDevice, stream));
}
VEK_API vekError_t vekMemAdvise(const void* devPtr, size_t count, vekMemoryAdvise advice, int device) {
  const int a = advice;  // see VEK_ENTRY
  VEK_ENTRY(advise(devPtr, count, a, device));
}
