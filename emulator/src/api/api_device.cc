// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: initialisation, versions, errors, devices and contexts.
#include <cstring>

#include "api/api_calls.h"
#include "api/entry.h"
#include "core/context.h"
#include "core/errors.h"
#include "device/peer_access.h"
#include "device/runtime.h"
#include "memory/memory_use.h"
#include "module/module.h"
#include "queue/device_streams.h"
#include "queue/event.h"

using namespace vekemu;

namespace {

// Only 0 is accepted for flags. Initialisation comes first, so if it fails, that error is returned
// and flags is not looked at.
vekError_t init(unsigned flags) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(flags != 0, vekErrorInvalidValue, "flags must be 0");
  return vekSuccess;
}

// There is no initialisation step here, so the version can be read before vekInit.
// vekDriverGetVersion and vekRuntimeGetVersion both end here and so report the same number.
vekError_t version(int* v) {
  VEK_RETURN_IF(!v, vekErrorInvalidValue, "version pointer is null");
  *v = VEK_RUNTIME_VERSION;
  return vekSuccess;
}

// Having no devices is a success with a count of 0, whereas setDevice and getDevice answer the
// same state with vekErrorNoDevice.
vekError_t getDeviceCount(int* count) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!count, vekErrorInvalidValue, "count pointer is null");
  *count = static_cast<int>(runtime().devices.size());
  return vekSuccess;
}

vekError_t setDevice(int device) {
  VEK_INIT_OR_RETURN();
  // The empty list is tested before the ordinal. Without devices the caller gets vekErrorNoDevice
  // for whatever ordinal it passes, not vekErrorInvalidDevice.
  VEK_RETURN_IF(runtime().devices.empty(), vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF(!deviceAt(device), vekErrorInvalidDevice,
                "device " + std::to_string(device) + " does not exist");
  setCurrentOrdinal(device);
  return vekSuccess;
}

vekError_t getDevice(int* device) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!device, vekErrorInvalidValue, "device pointer is null");
  VEK_RETURN_IF(runtime().devices.empty(), vekErrorNoDevice, "there are no devices");
  *device = currentOrdinal();
  return vekSuccess;
}

// The device handle is the ordinal itself, which is why ctxCreate can give it straight to
// deviceAt. Nothing becomes current here.
vekError_t deviceGet(vekDevice_t* device, int ordinal) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!device, vekErrorInvalidValue, "device pointer is null");
  VEK_RETURN_IF(!deviceAt(ordinal), vekErrorInvalidDevice,
                "device " + std::to_string(ordinal) + " does not exist");
  *device = ordinal;
  return vekSuccess;
}

vekError_t deviceSynchronize() {
  VEK_INIT_OR_RETURN();
  Device* d = currentDevice();
  VEK_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  // The result of syncDevice is passed on, so an error it returns reaches the caller. deviceReset
  // drains the device instead and reports no such error.
  return syncDevice(d);
}

vekError_t deviceReset() {
  VEK_INIT_OR_RETURN();
  Device* d = currentDevice();
  VEK_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  drainDevice(d);
  // Streams, events and modules of the device end here: their handles are
  // refused from now on. Holders of the objects themselves (a launch being
  // queued by another thread) keep them alive until they let go.
  unloadModulesOf(*d);
  eventTable().removeIf([&](const Event& e) { return e.device == d->ordinal; });
  streamTable().removeIf([&](const Stream& s) { return s.device == d; });
  for (auto& s : streamsOf(*d).takeCreated()) s->waitIdle();
  if (auto n = streamsOf(*d).nullStream()) n->takeError();
  forgetPeerAccess(d->ordinal);
  {
    const auto unmap = unmapDeviceMemory();
    d->memory.freeAll();
  }
  return vekSuccess;
}

// The new context becomes current and its device becomes the current device. The previous context
// is not remembered, so ctxDestroy has nothing to go back to.
vekError_t ctxCreate(vekCtx_t* ctx, unsigned flags, vekDevice_t device) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!ctx, vekErrorInvalidValue, "context pointer is null");
  VEK_RETURN_IF(!deviceAt(device), vekErrorInvalidDevice,
                "device " + std::to_string(device) + " does not exist");
  auto c = std::make_shared<Context>();
  c->device = device;
  c->flags = flags;
  // The table keeps the context alive. The caller and the current-context setting hold only this
  // number, which lets a destroyed context be recognised by a failed lookup.
  const uint64_t h = contextTable().add(c);
  setCurrentContext(h);
  setCurrentOrdinal(device);
  *ctx = toHandle<vekCtx_t>(h);
  return vekSuccess;
}

vekError_t ctxDestroy(vekCtx_t ctx) {
  VEK_INIT_OR_RETURN();
  const uint64_t h = handleValue(ctx);
  // Removal doubles as the liveness check: destroying the same context twice succeeds once, then
  // gives vekErrorInvalidContext.
  VEK_RETURN_IF(!contextTable().remove(h), vekErrorInvalidContext, "not a live context");
  // 0 means no current context. The current device is left as it was.
  if (currentContext() == h) setCurrentContext(0);
  return vekSuccess;
}

// Having no current context is a success with a null result. The table lookup gives the same null
// for a current context that has since been destroyed.
vekError_t ctxGetCurrent(vekCtx_t* ctx) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!ctx, vekErrorInvalidValue, "context pointer is null");
  const uint64_t h = currentContext();
  *ctx = contextTable().get(h) ? toHandle<vekCtx_t>(h) : nullptr;
  return vekSuccess;
}

// Null detaches the context but keeps the current device. A live context switches both.
vekError_t ctxSetCurrent(vekCtx_t ctx) {
  VEK_INIT_OR_RETURN();
  if (!ctx) {
    setCurrentContext(0);
    return vekSuccess;
  }
  // The lookup comes before either setter, so a dead handle leaves the current context and device
  // unchanged.
  auto c = contextTable().get(handleValue(ctx));
  VEK_RETURN_IF(!c, vekErrorInvalidContext, "not a live context");
  setCurrentContext(handleValue(ctx));
  setCurrentOrdinal(c->device);
  return vekSuccess;
}

// The answer comes from the context, not from currentOrdinal. With no live context this is an
// error, although getDevice can still answer then.
vekError_t ctxGetDevice(vekDevice_t* device) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!device, vekErrorInvalidValue, "device pointer is null");
  auto c = contextTable().get(currentContext());
  VEK_RETURN_IF(!c, vekErrorInvalidContext, "no context is current on this thread");
  *device = c->device;
  return vekSuccess;
}

}  // namespace

// Sound implementations of entry points that faults_api.cc exports.
namespace vekemu::api {

vekError_t getProperties(vekDeviceProp_t* prop, int device) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!prop, vekErrorInvalidValue, "property pointer is null");
  Device* d = deviceAt(device);
  VEK_RETURN_IF(!d, vekErrorInvalidDevice, "device " + std::to_string(device) + " does not exist");
  *prop = d->props;
  return vekSuccess;
}

vekError_t getAttribute(int* value, vekDeviceAttribute_t attr, int device) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF(!value, vekErrorInvalidValue, "value pointer is null");
  Device* d = deviceAt(device);
  VEK_RETURN_IF(!d, vekErrorInvalidDevice, "device " + std::to_string(device) + " does not exist");
  // deviceAttribute writes the value itself and returns false for an attribute it does not know.
  VEK_RETURN_IF(!deviceAttribute(*d, attr, value), vekErrorInvalidValue,
                "attribute " + std::to_string(attr) + " is unknown");
  return vekSuccess;
}

}  // namespace vekemu::api

VEK_API vekError_t vekInit(unsigned int flags) {
  VEK_ENTRY(init(flags));
}
VEK_API vekError_t vekDriverGetVersion(int* v) {
  VEK_ENTRY(version(v));
}
VEK_API vekError_t vekRuntimeGetVersion(int* v) {
  VEK_ENTRY(version(v));
}

// Codes without a text get a fixed string, so the result is never null and can be printed
// directly.
VEK_API const char* vekGetErrorString(vekError_t error) {
  const char* s = errorString(error);
  return s ? s : "unknown error";
}

VEK_API const char* vekGetErrorName(vekError_t error) {
  const char* s = errorName(error);
  return s ? s : "unknown error";
}

// The return value is the recorded error itself, not the outcome of this call, so this function
// and vekPeekAtLastError do not go through VEK_ENTRY.
VEK_API vekError_t vekGetLastError(void) {
  return takeLastError();
}
VEK_API vekError_t vekPeekAtLastError(void) {
  return peekLastError();
}

VEK_API vekError_t vekGetDeviceCount(int* count) {
  VEK_ENTRY(getDeviceCount(count));
}
VEK_API vekError_t vekSetDevice(int device) {
  VEK_ENTRY(setDevice(device));
}
VEK_API vekError_t vekGetDevice(int* device) {
  VEK_ENTRY(getDevice(device));
}
VEK_API vekError_t vekDeviceGet(vekDevice_t* device, int ordinal) {
  VEK_ENTRY(deviceGet(device, ordinal));
}
VEK_API vekError_t vekDeviceSynchronize(void) {
  VEK_ENTRY(deviceSynchronize());
}
VEK_API vekError_t vekDeviceReset(void) {
  VEK_ENTRY(deviceReset());
}
VEK_API vekError_t vekCtxCreate(vekCtx_t* ctx, unsigned int flags, vekDevice_t device) {
  VEK_ENTRY(ctxCreate(ctx, flags, device));
}
VEK_API vekError_t vekCtxDestroy(vekCtx_t ctx) {
  VEK_ENTRY(ctxDestroy(ctx));
}
VEK_API vekError_t vekCtxGetCurrent(vekCtx_t* ctx) {
  VEK_ENTRY(ctxGetCurrent(ctx));
}
VEK_API vekError_t vekCtxSetCurrent(vekCtx_t ctx) {
  VEK_ENTRY(ctxSetCurrent(ctx));
}
VEK_API vekError_t vekCtxGetDevice(vekDevice_t* device) {
  VEK_ENTRY(ctxGetDevice(device));
}
