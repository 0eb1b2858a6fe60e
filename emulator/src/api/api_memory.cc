// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: device memory, copies and sets.
#include <cstring>

#include "api/copies.h"
#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/runtime.h"
#include "memory/host_memory.h"
#include "memory/memory_use.h"
#include "queue/device_streams.h"

using namespace vekemu;

namespace {

// Checks, orders and carries out allocation, freeing, copying and filling of device memory. The
// synchronous calls validate their arguments, wait for the current device's null stream and for
// other devices that own the memory, then take a use of device memory, validate again and touch
// the bytes on the calling thread. The asynchronous calls resolve the stream, validate, and hand a
// CopyOp or SetOp to enqueueOrdered. A free runs the other way round: it drains the devices first
// and only then releases the allocation.
#define MEM_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

// Passes on the reason that checkDeviceRange writes to why; `what` names the side in that message.
vekError_t checkRange(const void* p, size_t size, const char* what) {
  std::string why;
  const vekError_t e = checkDeviceRange(p, size, what, &why);
  MEM_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// Checks both sides of a copy. A side the kind calls device memory must be
// device memory; any pointer that lies in device memory is range-checked,
// whatever the kind says, so no copy runs past an allocation.
vekError_t checkCopy(void* dst, const void* src, size_t size, vekMemcpyKind kind, bool* srcIsHost) {
  // The kind is an enum that a C caller can fill with any integer, so both ends are tested before
  // it is used.
  MEM_RETURN_IF(kind < vekMemcpyHostToHost || kind > vekMemcpyDefault, vekErrorInvalidMemcpyDirection,
                "copy kind " + std::to_string(kind) + " is not 0..4");
  *srcIsHost = false;
  // A copy of zero bytes passes with any pointers, null included, but its kind must still be
  // valid.
  if (size == 0) return vekSuccess;
  MEM_RETURN_IF(!dst || !src, vekErrorInvalidValue,
                "null pointer for a copy of " + std::to_string(size) + " bytes");
  Region r;
  // A kind that names this side as device memory settles the question without a lookup. Otherwise
  // the side counts as device memory only if findRegion knows its address and leavesHostRange does
  // not object.
  const bool dstDevice = kind == vekMemcpyHostToDevice || kind == vekMemcpyDeviceToDevice ||
                         (findRegion(dst, &r) && !leavesHostRange(r, dst, size));
  // The negation of this becomes srcIsHost, on which copyAsync decides to stage. A source in a
  // known region therefore goes unstaged even under vekMemcpyHostToDevice, unless leavesHostRange
  // objects; regions include page-locked host memory.
  const bool srcDevice = kind == vekMemcpyDeviceToHost || kind == vekMemcpyDeviceToDevice ||
                         (findRegion(src, &r) && !leavesHostRange(r, src, size));
  if (dstDevice) VEK_RETURN_IF_ERROR(checkRange(dst, size, "destination"));
  if (srcDevice) VEK_RETURN_IF_ERROR(checkRange(src, size, "source"));
  *srcIsHost = !srcDevice;
  return vekSuccess;
}

// Holds plain pointers and owns neither side of the copy. Only a staged source belongs to it,
// through staged_, and lives as long as the operation does.
class CopyOp : public StreamOp {
 public:
  CopyOp(void* d, const void* s, size_t n) : dst_(d), src_(s), n_(n) {}
  // Pageable host memory is read at once, so the caller may reuse it as
  // soon as the call returns.
  void stage() {
    staged_.reset(new char[n_]);
    std::memcpy(staged_.get(), src_, n_);
    // The switch comes after the memcpy, which still needs the caller's pointer; from here on
    // run() reads the private copy.
    src_ = staged_.get();
  }
  vekError_t run(std::string*) override {
    // Nothing in checkCopy refuses overlapping sides, so this has to be memmove, not memcpy.
    std::memmove(dst_, src_, n_);
    return vekSuccess;
  }
  const char* what() const override { return "copy"; }

 private:
  void* dst_;
  const void* src_;
  size_t n_;
  std::unique_ptr<char[]> staged_;
};

// The fill value is held by value, so unlike CopyOp there is nothing to stage.
class SetOp : public StreamOp {
 public:
  SetOp(void* d, int v, size_t n) : dst_(d), v_(v), n_(n) {}
  vekError_t run(std::string*) override {
    // memset stores only the low byte of the value: 257 (0x101) fills the range with 0x01.
    std::memset(dst_, v_, n_);
    return vekSuccess;
  }
  const char* what() const override { return "memset"; }

 private:
  void* dst_;
  int v_;
  size_t n_;
};

vekError_t mallocDevice(void** ptr, size_t size) {
  VEK_INIT_OR_RETURN();
  MEM_RETURN_IF(!ptr, vekErrorInvalidValue, "result pointer is null");
  Device* d = currentDevice();
  MEM_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  // Tested after the result pointer and the device, so those errors are reported for a zero size
  // too. The null pointer handed out here is one that freeDevice accepts.
  if (size == 0) {
    *ptr = nullptr;
    return vekSuccess;
  }
  std::string why;
  const vekError_t e = d->memory.allocate(size, ptr, &why);
  MEM_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// The refusals run from host memory to unknown addresses to interior pointers, so that each gets
// its own message. Nothing is drained or released until all have passed.
vekError_t freeDevice(void* p) {
  VEK_INIT_OR_RETURN();
  if (!p) return vekSuccess;
  Region r;
  const bool known = findRegion(p, &r);
  MEM_RETURN_IF(known && isHostMemory(r), vekErrorInvalidValue,
                r.kind == RegionKind::Heap
                    ? "pointer is page-locked host memory: vekFreeHost frees it"
                    : "pointer is registered host memory: vekHostUnregister releases it");
  // r is filled only when the lookup succeeded, so !known must be tested first. A negative device
  // marks a region that no single device owns.
  MEM_RETURN_IF(!known || r.device < 0, vekErrorInvalidDevicePointer,
                "pointer is not device memory (never allocated, or freed already)");
  // An address 16 bytes into an allocation finds the same region, but its base differs, so it is
  // refused.
  MEM_RETURN_IF(r.base != reinterpret_cast<uintptr_t>(p), vekErrorInvalidDevicePointer,
                "pointer is inside an allocation, not at its start");
  Device* d = deviceAt(r.device);
  // Work still queued on any device may use the memory (copies between
  // devices, kernels given a peer's pointer).
  for (auto& dev : runtime().devices) drainDevice(dev.get());
  std::string why;
  vekError_t e;
  {
    // The guard lives for this inner block alone and is gone before the error is reported.
    const auto unmap = unmapDeviceMemory();
    e = d->memory.free(p, &why);
  }
  // Another thread may free the same pointer during the drain, so the result of free counts, not
  // the lookup above.
  MEM_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

}  // namespace

// Shared with the symbol copies (api/copies.h).
namespace vekemu::api {

// Addresses that findRegion does not know, and regions without an owning device, are passed over.
// With device 0 current, a destination on device 1 and a source on device 0, only device 1 is
// waited for. These waits yield no error to the caller.
void waitForOtherOwners(const Device* current, std::initializer_list<const void*> addresses) {
  for (const void* p : addresses) {
    Region r;
    if (findRegion(p, &r) && r.device >= 0 && r.device != current->ordinal)
      waitNullStream(deviceAt(r.device));
  }
}

// A copy of zero bytes still synchronises the null stream and can return the error of earlier
// work.
vekError_t copySync(void* dst, const void* src, size_t size, vekMemcpyKind kind) {
  VEK_INIT_OR_RETURN();
  bool srcIsHost;
  VEK_RETURN_IF_ERROR(checkCopy(dst, src, size, kind, &srcIsHost));
  Device* d = currentDevice();
  MEM_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  // On the null stream: after earlier work, and it reports that work's errors.
  VEK_RETURN_IF_ERROR(syncNullStream(d));
  if (!size) return vekSuccess;
  // Memory of another device: after that device's earlier work as well.
  waitForOtherOwners(d, {dst, src});
  // Checked again inside the use: another thread may have freed the memory
  // while this one waited for the streams.
  const auto use = useDeviceMemory();
  VEK_RETURN_IF_ERROR(checkCopy(dst, src, size, kind, &srcIsHost));
  // Runs while `use` is held, so the check just above still applies to these bytes.
  std::memmove(dst, src, size);
  return vekSuccess;
}

vekError_t copyAsync(void* dst, const void* src, size_t size, vekMemcpyKind kind, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  bool srcIsHost;
  VEK_RETURN_IF_ERROR(checkCopy(dst, src, size, kind, &srcIsHost));
  if (!size) return vekSuccess;
  auto op = std::make_unique<CopyOp>(dst, src, size);
  // Staging must come before the move below, which gives the operation away.
  if (srcIsHost) op->stage();
  enqueueOrdered(s, std::move(op));
  return vekSuccess;
}

}  // namespace vekemu::api

namespace {

using namespace vekemu::api;

// Follows the order of copySync: check, synchronise, wait for another owner, then check again
// under the use. A zero size skips the range check but not the synchronisation.
vekError_t setSync(void* dst, int value, size_t size) {
  VEK_INIT_OR_RETURN();
  if (size) VEK_RETURN_IF_ERROR(checkRange(dst, size, "destination"));
  Device* d = currentDevice();
  MEM_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_ERROR(syncNullStream(d));
  if (!size) return vekSuccess;
  waitForOtherOwners(d, {dst});
  const auto use = useDeviceMemory();
  VEK_RETURN_IF_ERROR(checkRange(dst, size, "destination"));
  std::memset(dst, value, size);
  return vekSuccess;
}

vekError_t setAsync(void* dst, int value, size_t size, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  if (size) VEK_RETURN_IF_ERROR(checkRange(dst, size, "destination"));
  // A zero size queues nothing, though the stream must still be live.
  if (size) enqueueOrdered(s, std::make_unique<SetOp>(dst, value, size));
  return vekSuccess;
}

vekError_t memGetInfo(size_t* freeBytes, size_t* totalBytes) {
  VEK_INIT_OR_RETURN();
  // Both results are required; with capacity 1000 and 300 used, the free figure is 700.
  MEM_RETURN_IF(!freeBytes || !totalBytes, vekErrorInvalidValue, "result pointer is null");
  Device* d = currentDevice();
  MEM_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  *totalBytes = d->memory.capacity();
  *freeBytes = d->memory.capacity() - d->memory.used();
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekMalloc(void** ptr, size_t size) {
  VEK_ENTRY(mallocDevice(ptr, size));
}
VEK_API vekError_t vekFree(void* ptr) {
  VEK_ENTRY(freeDevice(ptr));
}
VEK_API vekError_t vekMemset(void* dst, int value, size_t sizeBytes) {
  VEK_ENTRY(setSync(dst, value, sizeBytes));
}
VEK_API vekError_t vekMemsetAsync(void* dst, int value, size_t sizeBytes, vekStream_t stream) {
  VEK_ENTRY(setAsync(dst, value, sizeBytes, stream));
}
VEK_API vekError_t vekMemcpy(void* dst, const void* src, size_t sizeBytes, vekMemcpyKind kind) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(copySync(dst, src, sizeBytes, static_cast<vekMemcpyKind>(k)));
}
VEK_API vekError_t vekMemcpyAsync(void* dst, const void* src, size_t sizeBytes, vekMemcpyKind kind,
                                  vekStream_t stream) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(copyAsync(dst, src, sizeBytes, static_cast<vekMemcpyKind>(k), stream));
}
// The three typed forms fix the kind themselves, so the side or sides they name must pass the
// device range check.
VEK_API vekError_t vekMemcpyHtoD(vekDeviceptr_t dst, const void* src, size_t sizeBytes) {
  VEK_ENTRY(copySync(dst, src, sizeBytes, vekMemcpyHostToDevice));
}
VEK_API vekError_t vekMemcpyDtoH(void* dst, vekDeviceptr_t src, size_t sizeBytes) {
  VEK_ENTRY(copySync(dst, src, sizeBytes, vekMemcpyDeviceToHost));
}
VEK_API vekError_t vekMemcpyDtoD(vekDeviceptr_t dst, vekDeviceptr_t src, size_t sizeBytes) {
  VEK_ENTRY(copySync(dst, src, sizeBytes, vekMemcpyDeviceToDevice));
}
VEK_API vekError_t vekMemGetInfo(size_t* freeBytes, size_t* totalBytes) {
  VEK_ENTRY(memGetInfo(freeBytes, totalBytes));
}
