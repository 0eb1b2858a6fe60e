// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: launches by host-side handle, the multi-device launch, the
// launch-syntax configuration stack and kernel attributes.
#include <set>
#include <vector>

#include "api/api_calls.h"
#include "api/entry.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "exec/launch.h"
#include "module/attributes.h"

using namespace vekemu;

namespace {

// Shared path of vekLaunchKernel and vekExtLaunchKernel; the former passes null events and flags
// 0. Submission is the last step, so a launch that fails a check is never queued.
vekError_t launchKernel(const void* func, dim3 grid, dim3 block, void** args, size_t shared,
                        vekStream_t stream, vekEvent_t start, vekEvent_t stop, int flags) {
  VEK_INIT_OR_RETURN();
  LaunchSpec spec;
  spec.kernel = resolveKernel(func);
  LAUNCH_RETURN_IF(!spec.kernel, vekErrorInvalidDeviceFunction, "not a registered kernel");
  spec.flags = flags;
  spec.grid = grid;
  spec.block = block;
  spec.args = args;
  spec.sharedBytes = shared;
  spec.stream = stream;
  spec.start = start;
  spec.stop = stop;
  PreparedLaunch p;
  VEK_RETURN_IF_ERROR(prepareLaunch(spec, &p));
  // The prepared launch is moved away and must not be used afterwards. Success means that it was
  // handed over, not that the kernel has finished.
  submitLaunch(std::move(p));
  return vekSuccess;
}

// One pushed configuration, held by value until it is popped.
struct CallConfig {
  dim3 grid, block;
  size_t shared;
  vekStream_t stream;
};
// Each thread has its own stack, so a pop cannot take another thread's configuration. The last
// push is popped first: after pushing A and then B, the first pop returns B and the second A,
// which keeps nested launches paired.
thread_local std::vector<CallConfig> tConfigs;

// The values are stored unchecked. A bad size or a dead stream handle is not refused here.
vekError_t pushConfig(dim3 grid, dim3 block, size_t shared, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  tConfigs.push_back({grid, block, shared, stream});
  return vekSuccess;
}

// Each output pointer may be null to skip that value. The entry is removed even if all four are
// null.
vekError_t popConfig(dim3* grid, dim3* block, size_t* shared, vekStream_t* stream) {
  VEK_INIT_OR_RETURN();
  // Calling back() or pop_back() on an empty vector is undefined, so an unmatched pop has to stop
  // here.
  LAUNCH_RETURN_IF(tConfigs.empty(), vekErrorMissingConfiguration, "no launch configuration was pushed");
  // This must be a copy, because pop_back destroys the element that a reference would point to.
  const CallConfig c = tConfigs.back();
  tConfigs.pop_back();
  if (grid) *grid = c.grid;
  if (block) *block = c.block;
  if (shared) *shared = c.shared;
  if (stream) *stream = c.stream;
  return vekSuccess;
}

}  // namespace

// Sound implementations of entry points that faults_api.cc exports.
namespace vekemu::api {

// Launches one kernel on each of several devices, all or none: the first loop checks and prepares
// every record, and the second only submits. Each record's stream decides its device.
vekError_t launchMulti(vekLaunchParams* list, int n, unsigned flags) {
  VEK_INIT_OR_RETURN();
  LAUNCH_RETURN_IF(!list, vekErrorInvalidValue, "launch list is null");
  LAUNCH_RETURN_IF(n < 1, vekErrorInvalidValue, "number of launches " + std::to_string(n) + " is below 1");
  // Each launch needs a device of its own, so with 2 devices a list of 3 is refused before any
  // record is read.
  LAUNCH_RETURN_IF(
      n > static_cast<int>(runtime().devices.size()), vekErrorInvalidValue,
      std::to_string(n) + " launches for " + std::to_string(runtime().devices.size()) + " devices");
  // Only the two lowest bits may be set: 3 passes, while 4 leaves a bit after masking and is
  // refused.
  LAUNCH_RETURN_IF((flags & ~3u) != 0, vekErrorInvalidValue,
                   "flags " + std::to_string(flags) + " are not 0..3");
  // Everything is checked before the first launch starts.
  std::vector<PreparedLaunch> prepared(n);
  // Ordinals of the devices that earlier records already use.
  std::set<int> devices;
  for (int i = 0; i < n; ++i) {
    const vekLaunchParams& r = list[i];
    // Prefix for this record's messages, counted from 0, so the second entry is "record 1: ".
    const std::string rec = "record " + std::to_string(i) + ": ";
    LAUNCH_RETURN_IF(!r.stream, vekErrorInvalidValue, rec + "the null stream names no device; give a stream");
    LaunchSpec spec;
    spec.kernel = resolveKernel(r.func);
    LAUNCH_RETURN_IF(!spec.kernel, vekErrorInvalidDeviceFunction, rec + "not a registered kernel");
    spec.grid = r.gridDim;
    spec.block = r.blockDim;
    spec.args = r.args;
    spec.sharedBytes = r.sharedMem;
    spec.stream = r.stream;
    // Preparation has to come before the duplicate test, because the device is read from the
    // prepared stream.
    VEK_RETURN_IF_ERROR(prepareLaunch(spec, &prepared[i]));
    const int dev = prepared[i].stream->device->ordinal;
    // insert reports false for an ordinal already in the set. With streams on devices 0, 1 and 0,
    // record 2 fails here and none of the three launches starts.
    LAUNCH_RETURN_IF(!devices.insert(dev).second, vekErrorInvalidDevice,
                     rec + "device " + std::to_string(dev) + " already has a launch in this list");
  }
  // No check or early return stands between these submissions, so an error code from this function
  // means that nothing was submitted.
  for (int i = 0; i < n; ++i) submitLaunch(std::move(prepared[i]));
  return vekSuccess;
}

// The kernel is checked before the output pointer, so an unknown function combined with a null
// attr gives vekErrorInvalidDeviceFunction.
vekError_t funcGetAttributes(vekFuncAttributes* attr, const void* func) {
  VEK_INIT_OR_RETURN();
  // The shared pointer keeps the kernel alive for the whole call, even if its owner lets go of it
  // on another thread.
  std::shared_ptr<Kernel> k = resolveKernel(func);
  VEK_RETURN_IF(!k, vekErrorInvalidDeviceFunction, "not a registered kernel");
  VEK_RETURN_IF(!attr, vekErrorInvalidValue, "attribute pointer is null");
  fillAttributes(*k, attr);
  return vekSuccess;
}

vekError_t funcSetAttribute(const void* func, vekFuncAttribute attr, int value) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Kernel> k = resolveKernel(func);
  VEK_RETURN_IF(!k, vekErrorInvalidDeviceFunction, "not a registered kernel");
  // setAttribute judges both attr and value, and its result goes back unchanged.
  return setAttribute(*k, attr, value);
}

vekError_t funcSetSharedMemConfig(const void* func, vekSharedMemConfig config) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Kernel> k = resolveKernel(func);
  VEK_RETURN_IF(!k, vekErrorInvalidDeviceFunction, "not a registered kernel");
  return setSharedMemConfig(*k, config);
}

}  // namespace vekemu::api

VEK_API vekError_t vekLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                   size_t sharedMemBytes, vekStream_t stream) {
  VEK_ENTRY(launchKernel(func, gridDim, blockDim, args, sharedMemBytes, stream, nullptr, nullptr, 0));
}
VEK_API vekError_t vekExtLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                      size_t sharedMemBytes, vekStream_t stream, vekEvent_t startEvent,
                                      vekEvent_t stopEvent, int flags) {
  VEK_ENTRY(
      launchKernel(func, gridDim, blockDim, args, sharedMemBytes, stream, startEvent, stopEvent, flags));
}
// First half of the launch syntax: it stores the configuration that __vekPopCallConfiguration
// takes back on the same thread.
VEK_API vekError_t __vekPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem,
                                              vekStream_t stream) {
  VEK_ENTRY(pushConfig(gridDim, blockDim, sharedMem, stream));
}
VEK_API vekError_t __vekPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem,
                                             vekStream_t* stream) {
  VEK_ENTRY(popConfig(gridDim, blockDim, sharedMem, stream));
}
