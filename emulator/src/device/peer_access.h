// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Which devices have enabled access to which peers. The emulator's devices
// share the host's memory, so the state changes nothing a kernel can reach;
// it is kept for the answers GPU runtimes give (enabled twice, disabled
// when not enabled).
#ifndef VEK_EMU_SRC_DEVICE_PEER_ACCESS_H
#define VEK_EMU_SRC_DEVICE_PEER_ACCESS_H

namespace vekemu {

// False when access from `device` to `peer` was enabled already.
bool enablePeerAccess(int device, int peer);
// False when it was not enabled.
bool disablePeerAccess(int device, int peer);
// Forgets every peer `device` enabled (its context ends: device reset).
void forgetPeerAccess(int device);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_DEVICE_PEER_ACCESS_H
