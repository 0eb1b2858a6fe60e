// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: peer access and copies between devices.
#include <cstring>
#include <set>

#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/peer_access.h"
#include "device/runtime.h"
#include "memory/memory_use.h"
#include "queue/device_streams.h"

using namespace vekemu;

namespace {

// Answers and switches peer access between devices, and copies memory between devices that the
// caller names by ordinal. Access is directional, from the current device to the peer, and the
// copies do not consult it. Both copy calls share checkPeerCopy: the synchronous one waits for the
// devices involved, checks again and moves the bytes itself, while the asynchronous one queues a
// PeerCopyOp on the given stream.
#define PEER_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

// Relies on deviceAt giving null for an ordinal that has no device; `what` starts the message.
vekError_t checkDevice(int ordinal, const char* what) {
  PEER_RETURN_IF(!deviceAt(ordinal), vekErrorInvalidDevice,
                 std::string(what) + " " + std::to_string(ordinal) + " does not exist");
  return vekSuccess;
}

// Any two different existing devices can be peers: 0 and 1 give 1, while 0 and 0 give 0. The
// answer does not depend on whether access is enabled, and canAccess is left alone on an error.
vekError_t queryPeer(int* canAccess, int device, int peer) {
  VEK_INIT_OR_RETURN();
  PEER_RETURN_IF(!canAccess, vekErrorInvalidValue, "result pointer is null");
  VEK_RETURN_IF_ERROR(checkDevice(device, "device"));
  VEK_RETURN_IF_ERROR(checkDevice(peer, "peer device"));
  // A device is not its own peer.
  *canAccess = device != peer ? 1 : 0;
  return vekSuccess;
}

// The current device and a peer it may name.
vekError_t checkPeer(int peer, int* self) {
  Device* d = currentDevice();
  PEER_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_ERROR(checkDevice(peer, "peer device"));
  // Comes after the existence check, so an ordinal without a device is reported as missing. The
  // caller's self is set only when all three checks pass.
  PEER_RETURN_IF(peer == d->ordinal, vekErrorInvalidDevice,
                 "device " + std::to_string(peer) + " is the current device, not a peer");
  *self = d->ordinal;
  return vekSuccess;
}

// The order of the pair matters: with device 0 current and peer 1, access is enabled from 0 to 1
// and not from 1 to 0. Enabling it a second time is an error, not a silent success.
vekError_t enablePeer(int peer, unsigned flags) {
  VEK_INIT_OR_RETURN();
  int self;
  VEK_RETURN_IF_ERROR(checkPeer(peer, &self));
  PEER_RETURN_IF(flags != 0, vekErrorInvalidValue,
                 "flags " + std::to_string(flags) + " must be 0 (reserved)");
  PEER_RETURN_IF(!enablePeerAccess(self, peer), vekErrorPeerAccessAlreadyEnabled,
                 "access from device " + std::to_string(self) + " to device " + std::to_string(peer) +
                     " is enabled already");
  return vekSuccess;
}

// Has to run with the same device current as the matching enablePeer. With device 1 current,
// naming peer 0 ends access from 1 to 0 and leaves 0 to 1 alone.
vekError_t disablePeer(int peer) {
  VEK_INIT_OR_RETURN();
  int self;
  VEK_RETURN_IF_ERROR(checkPeer(peer, &self));
  PEER_RETURN_IF(!disablePeerAccess(self, peer), vekErrorPeerAccessNotEnabled,
                 "access from device " + std::to_string(self) + " to device " + std::to_string(peer) +
                     " was not enabled");
  return vekSuccess;
}

// [p, p + size) in the memory of device `ordinal` (the executable's device
// variables count as every device's).
vekError_t checkOnDevice(const void* p, size_t size, int ordinal, const char* what) {
  Region r;
  PEER_RETURN_IF(!findRegion(p, &r), vekErrorInvalidDevicePointer,
                 std::string(what) + " is not device memory (never allocated, or freed already)");
  // A region with a negative device passes for any ordinal. One owned by device 1 is refused when
  // the caller named device 0, even if the range itself is valid.
  PEER_RETURN_IF(r.device >= 0 && r.device != ordinal, vekErrorInvalidDevicePointer,
                 std::string(what) + " is memory of device " + std::to_string(r.device) + ", not of device " +
                     std::to_string(ordinal));
  std::string why;
  // The lookup above covers only the first byte; this one covers all `size` bytes.
  const vekError_t e = checkDeviceRange(p, size, what, &why);
  PEER_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// Both ordinals are checked even for zero bytes, whereas the pointers are looked at only when
// there is something to copy.
vekError_t checkPeerCopy(void* dst, int dstDevice, const void* src, int srcDevice, size_t size) {
  VEK_RETURN_IF_ERROR(checkDevice(dstDevice, "destination device"));
  VEK_RETURN_IF_ERROR(checkDevice(srcDevice, "source device"));
  if (size == 0) return vekSuccess;
  PEER_RETURN_IF(!dst || !src, vekErrorInvalidValue,
                 "null pointer for a copy of " + std::to_string(size) + " bytes");
  VEK_RETURN_IF_ERROR(checkOnDevice(dst, size, dstDevice, "destination"));
  VEK_RETURN_IF_ERROR(checkOnDevice(src, size, srcDevice, "source"));
  return vekSuccess;
}

// A copy of zero bytes still waits for all the devices involved and can return an error of the
// current device's earlier work.
vekError_t copyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t size) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF_ERROR(checkPeerCopy(dst, dstDevice, src, srcDevice, size));
  Device* current = currentDevice();
  PEER_RETURN_IF(!current, vekErrorNoDevice, "there are no devices");
  // After the earlier work of the current device and of both ends, as on
  // their null streams; the current device's failures are the result, as
  // for any synchronous copy.
  VEK_RETURN_IF_ERROR(syncNullStream(current));
  // The set drops a repeated ordinal, and the current device was synchronised just above. With
  // device 0 current and both ends on device 1, there is one wait, for device 1.
  for (int ordinal : std::set<int>{srcDevice, dstDevice})
    if (ordinal != current->ordinal) waitNullStream(deviceAt(ordinal));
  if (!size) return vekSuccess;
  // Checked again inside the use: another thread may have freed the memory
  // while this one waited for the streams.
  const auto use = useDeviceMemory();
  // The use lasts until the return, so it covers the memmove as well as this check.
  VEK_RETURN_IF_ERROR(checkPeerCopy(dst, dstDevice, src, srcDevice, size));
  std::memmove(dst, src, size);
  return vekSuccess;
}

// Owns neither end and, unlike CopyOp, has no staging step: checkOnDevice accepts only addresses
// in a region that findRegion knows.
class PeerCopyOp : public StreamOp {
 public:
  PeerCopyOp(void* d, const void* s, size_t n) : dst_(d), src_(s), n_(n) {}
  vekError_t run(std::string*) override {
    // Both ends may lie on the same device and overlap, which memmove allows.
    std::memmove(dst_, src_, n_);
    return vekSuccess;
  }
  const char* what() const override { return "peer copy"; }

 private:
  void* const dst_;
  const void* const src_;
  const size_t n_;
};

vekError_t copyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, size_t size,
                         vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  // Resolved first, so a stream that is not live is reported before any fault in the copy's
  // arguments.
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  VEK_RETURN_IF_ERROR(checkPeerCopy(dst, dstDevice, src, srcDevice, size));
  // Zero bytes queue nothing. This call does not wait for either device; the order against other
  // work is left to enqueueOrdered.
  if (size) enqueueOrdered(s, std::make_unique<PeerCopyOp>(dst, src, size));
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  VEK_ENTRY(queryPeer(canAccessPeer, device, peerDevice));
}
VEK_API vekError_t vekDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  VEK_ENTRY(enablePeer(peerDevice, flags));
}
VEK_API vekError_t vekDeviceDisablePeerAccess(int peerDevice) {
  VEK_ENTRY(disablePeer(peerDevice));
}
VEK_API vekError_t vekMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t sizeBytes) {
  VEK_ENTRY(copyPeer(dst, dstDevice, src, srcDevice, sizeBytes));
}
VEK_API vekError_t vekMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                      size_t sizeBytes, vekStream_t stream) {
  VEK_ENTRY(copyPeerAsync(dst, dstDevice, src, srcDevice, sizeBytes, stream));
}
