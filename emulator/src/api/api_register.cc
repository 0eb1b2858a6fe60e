// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points called by the registration code vekcc emits.
#include "api/entry.h"
#include "module/registry.h"

using namespace vekemu;

VEK_API void** __vekRegisterFatBinary(const __vekFatBinaryDesc* desc) {
  return guardRegistration(__func__, [&] { return registerFatBinary(desc); });
}

VEK_API void __vekRegisterFunction(void** fatbinHandle, const void* hostFun, const char* deviceName,
                                   const __vekKernelInfo* info) {
  guardRegistration(__func__, [&] { registerFunction(fatbinHandle, hostFun, deviceName, info); });
}

VEK_API void __vekRegisterVar(void** fatbinHandle, void* hostVar, const char* deviceName, size_t size, int) {
  guardRegistration(__func__, [&] { registerVar(fatbinHandle, hostVar, deviceName, size); });
}

VEK_API void __vekUnregisterFatBinary(void** fatbinHandle) {
  guardRegistration(__func__, [&] { unregisterFatBinary(fatbinHandle); });
}
