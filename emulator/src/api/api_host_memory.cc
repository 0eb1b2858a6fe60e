// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: page-locked host memory and pointer attributes. Device
// memory is host memory here, so page-locked memory is ordinary memory the
// runtime keeps in a table (memory/host_memory.h): copies find it there and
// do not stage it, kernels may touch it, and its device pointer is its own
// address.
#include <algorithm>
#include <string>
#include <vector>

#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/runtime.h"
#include "memory/host_memory.h"
#include "memory/memory_use.h"
#include "queue/device_streams.h"

using namespace vekemu;

namespace {

#define HOST_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

constexpr unsigned kHostMallocFlags =
    vekHostMallocPortable | vekHostMallocMapped | vekHostMallocWriteCombined;
constexpr unsigned kHostRegisterFlags =
    vekHostRegisterPortable | vekHostRegisterMapped | vekHostRegisterIoMemory | vekHostRegisterReadOnly;

// Queued work of any device may still copy from or to the memory.
void drainAll() {
  for (auto& dev : runtime().devices) drainDevice(dev.get());
}

vekError_t hostMalloc(void** ptr, size_t size, unsigned flags) {
  VEK_INIT_OR_RETURN();
  HOST_RETURN_IF(!ptr, vekErrorInvalidValue, "result pointer is null");
  HOST_RETURN_IF(flags & ~kHostMallocFlags, vekErrorInvalidValue,
                 "flags " + std::to_string(flags) + " are not a combination of vekHostMalloc* flags");
  Device* d = currentDevice();
  HOST_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  if (size == 0) {
    *ptr = nullptr;
    return vekSuccess;
  }
  RegionTag tag;
  tag.flags = flags;
  tag.home = d->ordinal;
  std::string why;
  const vekError_t e = hostMemory().allocate(size, ptr, &why, tag);
  HOST_RETURN_IF(e != vekSuccess, e, "page-locked host memory: " + why);
  return vekSuccess;
}

vekError_t freeHost(void* p) {
  VEK_INIT_OR_RETURN();
  if (!p) return vekSuccess;
  Region r;
  const bool known = findRegion(p, &r);
  HOST_RETURN_IF(known && !isHostMemory(r), vekErrorInvalidValue,
                 r.kind == RegionKind::Heap ? "pointer is device or managed memory: vekFree frees it"
                                            : "pointer is a device variable, not an allocation");
  HOST_RETURN_IF(known && r.kind == RegionKind::HostRange, vekErrorInvalidValue,
                 "pointer is registered host memory: vekHostUnregister releases it");
  HOST_RETURN_IF(!known, vekErrorInvalidValue, "pointer is not page-locked host memory (or freed already)");
  HOST_RETURN_IF(r.base != reinterpret_cast<uintptr_t>(p), vekErrorInvalidValue,
                 "pointer is inside a page-locked allocation, not at its start");
  drainAll();
  std::string why;
  vekError_t e;
  {
    const auto unmap = unmapDeviceMemory();
    e = hostMemory().free(p, &why);
  }
  // Another thread freed it meanwhile.
  HOST_RETURN_IF(e != vekSuccess, vekErrorInvalidValue, why);
  return vekSuccess;
}

vekError_t hostRegister(void* p, size_t size, unsigned flags) {
  VEK_INIT_OR_RETURN();
  HOST_RETURN_IF(!p || size == 0, vekErrorInvalidValue, "null pointer or zero size");
  HOST_RETURN_IF(flags & ~kHostRegisterFlags, vekErrorInvalidValue,
                 "flags " + std::to_string(flags) + " are not a combination of vekHostRegister* flags");
  HOST_RETURN_IF(reinterpret_cast<uintptr_t>(p) + size < reinterpret_cast<uintptr_t>(p), vekErrorInvalidValue,
                 "range wraps around the address space");
  Device* d = currentDevice();
  HOST_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  // Device memory and device variables may not be registered; page-locked
  // memory is so already.
  for (auto& dev : runtime().devices) {
    std::vector<Region> regions;
    dev->memory.copyRegions(&regions);
    for (const Region& x : regions)
      HOST_RETURN_IF(x.base < reinterpret_cast<uintptr_t>(p) + size &&
                         reinterpret_cast<uintptr_t>(p) < x.base + std::max<size_t>(x.size, 1),
                     vekErrorInvalidValue, "range overlaps memory of device " + std::to_string(x.device));
  }
  RegionTag tag;
  tag.flags = flags;
  tag.home = d->ordinal;
  HOST_RETURN_IF(!hostMemory().addHostRange(p, size, tag), vekErrorHostMemoryAlreadyRegistered,
                 "range overlaps page-locked memory (allocated or registered before)");
  return vekSuccess;
}

vekError_t hostUnregister(void* p) {
  VEK_INIT_OR_RETURN();
  HOST_RETURN_IF(!p, vekErrorInvalidValue, "pointer is null");
  Region r;
  HOST_RETURN_IF(!hostMemory().find(p, &r) || r.kind != RegionKind::HostRange ||
                     r.base != reinterpret_cast<uintptr_t>(p),
                 vekErrorHostMemoryNotRegistered, "pointer is not the start of a registered range");
  // Queued copies read the range in place, unstaged.
  drainAll();
  bool removed;
  {
    const auto unmap = unmapDeviceMemory();
    removed = hostMemory().removeHostRange(p);
  }
  HOST_RETURN_IF(!removed, vekErrorHostMemoryNotRegistered, "range was unregistered meanwhile");
  return vekSuccess;
}

vekError_t hostDevicePointer(void** devPtr, void* p, unsigned flags) {
  VEK_INIT_OR_RETURN();
  HOST_RETURN_IF(!devPtr, vekErrorInvalidValue, "result pointer is null");
  HOST_RETURN_IF(flags != 0, vekErrorInvalidValue, "flags must be 0");
  Region r;
  HOST_RETURN_IF(!p || !hostMemory().find(p, &r), vekErrorInvalidValue,
                 "pointer is not page-locked host memory (vekHostMalloc or vekHostRegister)");
  *devPtr = p;  // one address space: devices use the host's address
  return vekSuccess;
}

vekError_t pointerAttributes(vekPointerAttribute_t* a, const void* p) {
  VEK_INIT_OR_RETURN();
  HOST_RETURN_IF(!a, vekErrorInvalidValue, "result pointer is null");
  *a = vekPointerAttribute_t();
  a->device = -1;
  Region r;
  if (!p || !findRegion(p, &r)) {
    a->type = vekMemoryTypeUnregistered;
    return vekSuccess;
  }
  void* q = const_cast<void*>(p);
  a->allocationFlags = r.tag.flags;
  if (isHostMemory(r)) {
    a->type = vekMemoryTypeHost;
    a->device = r.tag.home;
    a->devicePointer = a->hostPointer = q;
  } else if (r.tag.managed) {
    a->type = vekMemoryTypeManaged;
    a->device = r.device;
    a->devicePointer = a->hostPointer = q;
    a->isManaged = 1;
  } else {
    a->type = vekMemoryTypeDevice;
    // The executable's variables exist once for every device.
    a->device = r.device >= 0 ? r.device : currentOrdinal();
    a->devicePointer = q;
  }
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekHostMalloc(void** ptr, size_t size, unsigned int flags) {
  VEK_ENTRY(hostMalloc(ptr, size, flags));
}
VEK_API vekError_t vekMallocHost(void** ptr, size_t size) {
  VEK_ENTRY(hostMalloc(ptr, size, vekHostMallocDefault));
}
VEK_API vekError_t vekFreeHost(void* ptr) {
  VEK_ENTRY(freeHost(ptr));
}
VEK_API vekError_t vekHostRegister(void* hostPtr, size_t sizeBytes, unsigned int flags) {
  VEK_ENTRY(hostRegister(hostPtr, sizeBytes, flags));
}
VEK_API vekError_t vekHostUnregister(void* hostPtr) {
  VEK_ENTRY(hostUnregister(hostPtr));
}
VEK_API vekError_t vekHostGetDevicePointer(void** devPtr, void* hostPtr, unsigned int flags) {
  VEK_ENTRY(hostDevicePointer(devPtr, hostPtr, flags));
}
VEK_API vekError_t vekPointerGetAttributes(vekPointerAttribute_t* attributes, const void* ptr) {
  VEK_ENTRY(pointerAttributes(attributes, ptr));
}
