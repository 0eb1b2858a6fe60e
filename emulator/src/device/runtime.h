// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Process-wide runtime state, built at the first runtime call, and the
// calling thread's current device.
#ifndef VEK_EMU_SRC_DEVICE_RUNTIME_H
#define VEK_EMU_SRC_DEVICE_RUNTIME_H

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "device/device.h"
#include "vek/vek_runtime.h"

namespace vekemu {

struct Runtime {
  Settings settings;
  std::vector<std::unique_ptr<Device>> devices;
};

// Initialises on the first call; vekErrorNotInitialized ever after when a
// setting did not parse (reported once on standard error).
vekError_t ensureInit();

// Runs `fn` at initialisation, after the devices are made: for rooms above
// this one (the fault handlers). Call from a static initialiser of libvek.
bool atRuntimeInit(void (*fn)());

// Valid after ensureInit() succeeded.
Runtime& runtime();

Device* deviceAt(int ordinal);  // nullptr when out of range
int currentOrdinal();
void setCurrentOrdinal(int ordinal);
// The current device, or nullptr when there are no devices.
Device* currentDevice();

}  // namespace vekemu

// First line of every entry point.
#define VEK_INIT_OR_RETURN()                                \
  do {                                                      \
    const vekError_t vek_init_rc_ = ::vekemu::ensureInit(); \
    if (vek_init_rc_ != vekSuccess) return vek_init_rc_;    \
  } while (0)

#endif  // VEK_EMU_SRC_DEVICE_RUNTIME_H
