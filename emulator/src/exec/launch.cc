// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "exec/launch.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/device_clock.h"
#include "core/errors.h"
#include "core/faults.h"
#include "device/runtime.h"
#include "exec/executor.h"
#include "module/module.h"
#include "module/registry.h"
#include "queue/device_streams.h"
#include "queue/event.h"

namespace vekemu {

// One queued launch: the kernel, its geometry and a private copy of the
// arguments (the caller's may change as soon as the launch call returns).
class LaunchOp : public StreamOp {
 public:
  std::shared_ptr<Kernel> kernel;
  dim3 grid, block;
  size_t sharedBytes = 0;
  std::shared_ptr<Event> start, stop;
  uint64_t startGen = 0, stopGen = 0;
  bool startStamped = false;

  ~LaunchOp() override {
    if (heapArgs_) std::free(heapArgs_);
  }

  void copyArgs(const Kernel& k, void** args, const uint8_t* packed) {
    const __vekKernelInfo& info = *k.info;
    const size_t block = (info.argBlockSize + 63) / 64 * 64;
    const size_t total = block + sizeof(void*) * info.numArgs;
    // Aligned by hand: an over-aligned member would make every op an aligned allocation.
    unsigned char* mem = inline_ + (64 - reinterpret_cast<uintptr_t>(inline_) % 64) % 64;
    if (total > kInlineArgs) {
      heapArgs_ = static_cast<unsigned char*>(std::aligned_alloc(64, (total + 63) / 64 * 64));
      if (!heapArgs_) throw std::bad_alloc();
      mem = heapArgs_;
    }
    ptrs_ = reinterpret_cast<void**>(mem + block);
    if (packed) std::memcpy(mem, packed, info.argBlockSize);
    for (uint32_t i = 0; i < info.numArgs; ++i) {
      if (!packed) std::memcpy(mem + info.argOffsets[i], args[i], info.argSizes[i]);
      ptrs_[i] = mem + info.argOffsets[i];
    }
  }

  vekError_t run(std::string* why) override {
    if (start && !startStamped) start->complete(startGen, deviceNs());
    KernelRun k;
    k.info = kernel->info;
    k.args = ptrs_;
    k.grid = grid;
    k.block = block;
    k.itemsPerBlock = block.x * block.y * block.z;
    k.dynamicShared = sharedBytes;
    k.kernelName = kernel->name.c_str();
    k.blockFunction = usesBlockFunction(*kernel->info);
    uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    if (faultDropLastBlock()) --blocks;
    Executor::instance().run(k, blocks);
    if (stop) stop->complete(stopGen, deviceNs());
    if (k.failed.load()) {
      *why = k.why;
      return k.error;
    }
    return vekSuccess;
  }

  const char* what() const override { return "kernel launch"; }

 private:
  static constexpr size_t kInlineArgs = 256;
  unsigned char inline_[kInlineArgs + 64];
  unsigned char* heapArgs_ = nullptr;
  void** ptrs_ = nullptr;
};

PreparedLaunch::PreparedLaunch() = default;
PreparedLaunch::PreparedLaunch(PreparedLaunch&&) noexcept = default;
PreparedLaunch::~PreparedLaunch() = default;

std::shared_ptr<Kernel> resolveKernel(const void* func) {
  if (!func) return nullptr;
  if (auto k = findRegisteredKernel(func)) return k;
  return functionTable().get(handleValue(func));
}

namespace {

std::string dims(const dim3& d) {
  return "(" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + ")";
}

vekError_t checkGeometry(const Kernel& k, const vekDeviceProp_t& p, const dim3& grid, const dim3& block,
                         size_t shared) {
  const dim3 maxGrid(static_cast<uint32_t>(p.maxGridSize[0]), static_cast<uint32_t>(p.maxGridSize[1]),
                     static_cast<uint32_t>(p.maxGridSize[2]));
  const dim3 maxBlock(static_cast<uint32_t>(p.maxThreadsDim[0]), static_cast<uint32_t>(p.maxThreadsDim[1]),
                      static_cast<uint32_t>(p.maxThreadsDim[2]));
  const uint64_t maxItems = static_cast<uint64_t>(p.maxThreadsPerBlock);
  LAUNCH_RETURN_IF(grid.x == 0 || grid.y == 0 || grid.z == 0, vekErrorInvalidConfiguration,
                   "grid " + dims(grid) + " has a zero extent");
  LAUNCH_RETURN_IF(grid.x > maxGrid.x || grid.y > maxGrid.y || grid.z > maxGrid.z, vekErrorInvalidConfiguration,
                   "grid " + dims(grid) + " exceeds " + dims(maxGrid));
  LAUNCH_RETURN_IF(block.x == 0 || block.y == 0 || block.z == 0, vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has a zero extent");
  LAUNCH_RETURN_IF(block.x > maxBlock.x || block.y > maxBlock.y || block.z > maxBlock.z,
                   vekErrorInvalidConfiguration, "block " + dims(block) + " exceeds " + dims(maxBlock));
  const uint64_t items = uint64_t(block.x) * block.y * block.z;
  LAUNCH_RETURN_IF(items > maxItems, vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has " + std::to_string(items) + " work-items, the device allows " +
                       std::to_string(maxItems));
  LAUNCH_RETURN_IF(items > k.maxThreads(), vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has " + std::to_string(items) + " work-items, kernel " +
                       k.name + " allows " + std::to_string(k.maxThreads()));
  LAUNCH_RETURN_IF(shared + k.staticShared() > p.sharedMemPerBlock, vekErrorInvalidValue,
                   std::to_string(shared) + " bytes of dynamic shared memory plus " +
                       std::to_string(k.staticShared()) + " static exceed " + std::to_string(p.sharedMemPerBlock) +
                       " per block");
  LAUNCH_RETURN_IF(shared > static_cast<size_t>(k.maxDynamicSharedLimit()), vekErrorInvalidValue,
                   std::to_string(shared) + " bytes of dynamic shared memory exceed the kernel's limit of " +
                       std::to_string(k.maxDynamicSharedLimit()));
  return vekSuccess;
}

vekError_t resolveEvent(vekEvent_t h, std::shared_ptr<Event>* out) {
  if (!h) return vekSuccess;
  *out = eventTable().get(handleValue(h));
  LAUNCH_RETURN_IF(!*out, vekErrorInvalidHandle, "launch event is not a live event");
  return vekSuccess;
}

}  // namespace

vekError_t prepareLaunch(const LaunchSpec& s, PreparedLaunch* out) {
  const Kernel& k = *s.kernel;
  // Handles.
  std::shared_ptr<Stream> stream;
  VEK_RETURN_IF_ERROR(liveStream(s.stream, &stream));
  std::shared_ptr<Event> start, stop;
  VEK_RETURN_IF_ERROR(resolveEvent(s.start, &start));
  VEK_RETURN_IF_ERROR(resolveEvent(s.stop, &stop));
  // Arguments.
  Device* d = stream->device;
  LAUNCH_RETURN_IF(s.flags != 0, vekErrorInvalidValue, "launch flags must be 0");
  VEK_RETURN_IF_ERROR(checkGeometry(k, d->props, s.grid, s.block, s.sharedBytes));
  void** args = s.args;
  const uint8_t* packed = s.packed;
  if (s.moduleRoute && k.info->numArgs > 0) {
    LAUNCH_RETURN_IF(s.args && s.extra, vekErrorInvalidValue,
                     "both kernelParams and extra were given; pass one of them");
    LAUNCH_RETURN_IF(!s.args && !s.extra, vekErrorInvalidValue,
                     "kernel " + k.name + " takes " + std::to_string(k.info->numArgs) +
                         " argument(s) but neither kernelParams nor extra was given");
  }
  if (s.extra) {
    VEK_RETURN_IF_ERROR(parseExtra(s.extra, k, &packed));
    args = nullptr;
  }
  if (!packed) {
    LAUNCH_RETURN_IF(k.info->numArgs > 0 && !args, vekErrorInvalidValue,
                     "kernel " + k.name + " takes " + std::to_string(k.info->numArgs) +
                         " argument(s) but no argument array was given");
    for (uint32_t i = 0; i < k.info->numArgs; ++i)
      LAUNCH_RETURN_IF(!args[i], vekErrorInvalidValue,
                       "argument " + std::to_string(i) + " of kernel " + k.name + " is a null pointer");
  }
  // State.
  if (k.moduleDevice >= 0) {
    LAUNCH_RETURN_IF(k.moduleDevice != d->ordinal, vekErrorInvalidContext,
                     "kernel " + k.name + " belongs to a module loaded on device " +
                         std::to_string(k.moduleDevice) + ", the launch is on device " +
                         std::to_string(d->ordinal));
  } else {
    LAUNCH_RETURN_IF(!k.hasCodeFor(*d), vekErrorNoBinaryForGpu,
                     "kernel " + k.name + " has no device code for device " + std::to_string(d->ordinal) +
                         " (" + d->arch + ")");
  }

  auto op = std::make_unique<LaunchOp>();
  op->kernel = s.kernel;
  op->grid = s.grid;
  op->block = s.block;
  op->sharedBytes = s.sharedBytes;
  op->start = std::move(start);
  op->stop = std::move(stop);
  try {
    op->copyArgs(k, args, packed);
  } catch (const std::bad_alloc&) {
    return vekErrorOutOfMemory;
  }
  out->stream = std::move(stream);
  out->op = std::move(op);
  return vekSuccess;
}

void submitLaunch(PreparedLaunch&& p) {
  LaunchOp& op = *p.op;
  if (debugOn(DebugCat::Launch)) {
    const __vekKernelInfo& info = *op.kernel->info;
    const std::string path = usesBlockFunction(info) ? std::string("block function")
                             : info.fiberReason   ? std::string("fibers: ") + info.fiberReason
                                                  : std::string("fibers: asked for by a setting or fault");
    debugLog(DebugCat::Launch, "kernel %s grid %s block %s shared %zu on device %d%s (%s)",
             op.kernel->name.c_str(), dims(op.grid).c_str(), dims(op.block).c_str(), op.sharedBytes,
             p.stream->device->ordinal, p.stream->isNull ? " (null stream)" : "", path.c_str());
  }
  if (op.start) {
    op.startGen = op.start->beginRecord();
    if (faultStartAtEnqueue()) {
      op.start->complete(op.startGen, deviceNs());
      op.startStamped = true;
    }
  }
  if (op.stop) op.stopGen = op.stop->beginRecord();
  enqueueOrdered(p.stream, std::move(p.op));
}

vekError_t parseExtra(void** extra, const Kernel& k, const uint8_t** buffer) {
  const void* buf = nullptr;
  const size_t* size = nullptr;
  for (size_t i = 0;; i += 2) {
    LAUNCH_RETURN_IF(i >= 64, vekErrorInvalidValue, "extra-argument block has no end marker in 32 entries");
    void* marker = extra[i];
    if (marker == VEK_LAUNCH_PARAM_END) break;
    if (marker == VEK_LAUNCH_PARAM_BUFFER_POINTER) {
      buf = extra[i + 1];
    } else if (marker == VEK_LAUNCH_PARAM_BUFFER_SIZE) {
      size = static_cast<const size_t*>(extra[i + 1]);
    } else {
      LAUNCH_RETURN_IF(true, vekErrorInvalidValue,
                       "extra-argument block entry " + std::to_string(i) + " is not a marker (1, 2 or 3)");
    }
  }
  // A kernel without arguments needs no buffer.
  if (k.info->argBlockSize == 0 && !buf && !size) {
    static const uint8_t kNothing = 0;
    *buffer = &kNothing;
    return vekSuccess;
  }
  LAUNCH_RETURN_IF(!buf, vekErrorInvalidValue, "extra-argument block gives no buffer pointer");
  LAUNCH_RETURN_IF(!size, vekErrorInvalidValue, "extra-argument block gives no buffer size");
  LAUNCH_RETURN_IF(*size < k.info->argBlockSize, vekErrorInvalidValue,
                   "extra-argument buffer holds " + std::to_string(*size) + " bytes, kernel " + k.name +
                       " needs " + std::to_string(k.info->argBlockSize));
  *buffer = static_cast<const uint8_t*>(buf);
  return vekSuccess;
}

}  // namespace vekemu
