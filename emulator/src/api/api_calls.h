// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The sound implementations of the entry points that have a deliberate
// fault. faults_api.cc exports these entry points and calls the faulty
// variant instead when VEK_EMU_FAULT names a fault; each is defined in the
// api_*.cc file of its group.
#ifndef VEK_EMU_SRC_API_API_CALLS_H
#define VEK_EMU_SRC_API_API_CALLS_H

#include "vek/vek_runtime.h"

namespace vekemu::api {

// api_device.cc
vekError_t getProperties(vekDeviceProp_t* prop, int device);
vekError_t getAttribute(int* value, vekDeviceAttribute_t attr, int device);
// api_launch.cc
vekError_t launchMulti(vekLaunchParams* list, int n, unsigned flags);
vekError_t funcGetAttributes(vekFuncAttributes* attr, const void* func);
vekError_t funcSetAttribute(const void* func, vekFuncAttribute attr, int value);
vekError_t funcSetSharedMemConfig(const void* func, vekSharedMemConfig config);
// api_module.cc
vekError_t moduleLoad(vekModule_t* module, const char* fname);
vekError_t moduleUnload(vekModule_t module);
vekError_t moduleLaunch(vekFunction_t f, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                        unsigned bz, unsigned shared, vekStream_t stream, void** kernelParams, void** extra);
vekError_t moduleFuncAttributes(vekFuncAttributes* attr, vekFunction_t f);
// api_stream.cc
vekError_t elapsedTime(float* ms, vekEvent_t start, vekEvent_t stop);

}  // namespace vekemu::api

#endif  // VEK_EMU_SRC_API_API_CALLS_H
