// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points called by the registration code vekcc emits.
#include "registry.h"

using namespace vekemu;

VEK_API void** __vekRegisterFatBinary(const __vekFatBinaryDesc* desc) {
  return registerFatBinary(desc);
}

VEK_API void __vekRegisterFunction(void** fatbinHandle, const void* hostFun, const char* deviceName,
                                   const __vekKernelInfo* info) {
  registerFunction(fatbinHandle, hostFun, deviceName, info);
}

VEK_API void __vekRegisterVar(void** fatbinHandle, void* hostVar, const char* deviceName, size_t size, int) {
  registerVar(fatbinHandle, hostVar, deviceName, size);
}

VEK_API void __vekUnregisterFatBinary(void** fatbinHandle) {
  unregisterFatBinary(fatbinHandle);
}
