// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: occupancy, from the current device's properties and the
// kernel's attributes. A block size or shared-memory size that a launch
// would refuse is refused here with the launch's own error.
#include <algorithm>
#include <climits>

#include "api/entry.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "exec/launch.h"
#include "module/attributes.h"

using namespace vekemu;

namespace {

// What a GPU's scheduler can hold per multiprocessor whatever the blocks'
// sizes; the device record has no field for it.
constexpr int kMaxBlocksPerMultiprocessor = 32;

// The kernel the query names, checked as a launch on the current device checks it.
vekError_t queryKernel(const void* func, Device** device, std::shared_ptr<Kernel>* kernel) {
  *kernel = resolveKernel(func);
  LAUNCH_RETURN_IF(!*kernel, vekErrorInvalidDeviceFunction, "not a registered kernel or module function");
  Device* d = currentDevice();
  LAUNCH_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  const Kernel& k = **kernel;
  if (k.moduleDevice >= 0) {
    LAUNCH_RETURN_IF(k.moduleDevice != d->ordinal, vekErrorInvalidContext,
                     "kernel " + k.name + " belongs to a module loaded on device " +
                         std::to_string(k.moduleDevice) + ", the current device is " +
                         std::to_string(d->ordinal));
  } else {
    LAUNCH_RETURN_IF(!k.hasCodeFor(*d), vekErrorNoBinaryForGpu,
                     "kernel " + k.name + " has no device code for device " + std::to_string(d->ordinal));
  }
  *device = d;
  return vekSuccess;
}

// Blocks of `blockSize` items that fit one multiprocessor at once.
vekError_t blocksPerMultiprocessor(const Kernel& k, const Device& d, int blockSize, size_t dynShared,
                                   int* blocks) {
  LAUNCH_RETURN_IF(blockSize < 0, vekErrorInvalidValue,
                   "block size " + std::to_string(blockSize) + " is negative");
  VEK_RETURN_IF_ERROR(checkGeometry(k, d.props, dim3(1), dim3(static_cast<uint32_t>(blockSize)), dynShared));
  const vekDeviceProp_t& p = d.props;
  vekFuncAttributes a;
  fillAttributes(k, &a);
  // Threads and registers are handed out a warp at a time.
  const int items = (blockSize + p.warpSize - 1) / p.warpSize * p.warpSize;
  int n = std::min(kMaxBlocksPerMultiprocessor, p.maxThreadsPerMultiProcessor / items);
  // The device has one register-file figure; it serves a block and a multiprocessor.
  if (a.numRegs > 0) n = std::min(n, p.regsPerBlock / (a.numRegs * items));
  const size_t shared = dynShared + k.staticShared();
  if (shared > 0) n = std::min<size_t>(n, p.maxSharedMemoryPerMultiProcessor / shared);
  *blocks = n;
  return vekSuccess;
}

vekError_t maxActiveBlocks(int* numBlocks, const void* func, int blockSize, size_t dynShared) {
  VEK_INIT_OR_RETURN();
  LAUNCH_RETURN_IF(!numBlocks, vekErrorInvalidValue, "result pointer is null");
  Device* d;
  std::shared_ptr<Kernel> k;
  VEK_RETURN_IF_ERROR(queryKernel(func, &d, &k));
  return blocksPerMultiprocessor(*k, *d, blockSize, dynShared, numBlocks);
}

vekError_t maxPotentialBlockSize(int* gridSize, int* blockSize, const void* func, size_t dynShared,
                                 int limit) {
  VEK_INIT_OR_RETURN();
  LAUNCH_RETURN_IF(!gridSize || !blockSize, vekErrorInvalidValue, "result pointer is null");
  LAUNCH_RETURN_IF(limit < 0, vekErrorInvalidValue,
                   "block size limit " + std::to_string(limit) + " is negative");
  Device* d;
  std::shared_ptr<Kernel> k;
  VEK_RETURN_IF_ERROR(queryKernel(func, &d, &k));
  const vekDeviceProp_t& p = d->props;
  int cap = std::min({static_cast<int>(k->maxThreads()), p.maxThreadsPerBlock, p.maxThreadsDim[0]});
  if (limit > 0) cap = std::min(cap, limit);
  // The largest size of the best occupancy: the cap itself, then whole warps
  // downwards (ties keep the larger block).
  int bestSize = 0, bestBlocks = 0;
  long bestItems = 0;
  auto consider = [&](int size) -> vekError_t {
    int blocks;
    VEK_RETURN_IF_ERROR(blocksPerMultiprocessor(*k, *d, size, dynShared, &blocks));
    if (long(blocks) * size > bestItems) {
      bestItems = long(blocks) * size;
      bestSize = size;
      bestBlocks = blocks;
    }
    return vekSuccess;
  };
  VEK_RETURN_IF_ERROR(consider(cap));
  for (int size = (cap - 1) / p.warpSize * p.warpSize; size > 0; size -= p.warpSize)
    VEK_RETURN_IF_ERROR(consider(size));
  *blockSize = bestSize;
  *gridSize = bestBlocks * p.multiProcessorCount;
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                                int blockSize, size_t dynSharedMemPerBlk) {
  VEK_ENTRY(maxActiveBlocks(numBlocks, func, blockSize, dynSharedMemPerBlk));
}
VEK_API vekError_t vekOccupancyMaxPotentialBlockSize(int* gridSize, int* blockSize, const void* func,
                                                     size_t dynSharedMemPerBlk, int blockSizeLimit) {
  VEK_ENTRY(maxPotentialBlockSize(gridSize, blockSize, func, dynSharedMemPerBlk, blockSizeLimit));
}
