// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device code registered by the executable's static initialisers (emitted by
// vekcc): fat binaries, their kernels by host-side address, their variables.
#ifndef VEK_EMU_SRC_MODULE_REGISTRY_H
#define VEK_EMU_SRC_MODULE_REGISTRY_H

#include <memory>
#include <string>

#include "module/kernel.h"
#include "vek/vek_runtime.h"

namespace vekemu {

void** registerFatBinary(const __vekFatBinaryDesc* desc);
void registerFunction(void** fatbin, const void* hostFun, const char* name, const __vekKernelInfo* info);
void registerVar(void** fatbin, void* hostVar, const char* name, size_t size);
void unregisterFatBinary(void** fatbin);

// The kernel registered for host-side handle `hostFun`, or nullptr.
std::shared_ptr<Kernel> findRegisteredKernel(const void* hostFun);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MODULE_REGISTRY_H
