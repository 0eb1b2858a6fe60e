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

namespace {

// Runs one launch on the stream's thread; `start` and `stop` may be null.
vekError_t runLaunch(const Kernel& kernel, const dim3& grid, const dim3& block, size_t sharedBytes,
                     void** args, Event* start, uint64_t startGen, Event* stop, uint64_t stopGen,
                     std::string* why) {
  // Null when the launch has no start event, or when submitLaunch already stamped it.
  if (start) start->complete(startGen, deviceNs());
  KernelRun k;
  k.info = kernel.info;
  k.args = args;
  k.grid = grid;
  k.block = block;
  // checkGeometry has already held this product to the device's and the kernel's work-item limits.
  k.itemsPerBlock = block.x * block.y * block.z;
  k.dynamicShared = sharedBytes;
  k.staticShared = kernel.staticShared();
  k.kernelName = kernel.name.c_str();
  k.blockFunction = usesBlockFunction(*kernel.info);
  // Widened before multiplying: a grid of 65536 x 65536 x 1 has 2^32 blocks, which a 32-bit
  // product would wrap to 0.
  uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
  // A one-block launch drops to 0 blocks here, and the executor then returns without running
  // anything.
  if (faultDropLastBlock()) --blocks;
  Executor::instance().run(k, blocks);
  // Stamped before the failure check, so a kernel that failed still completes its stop event.
  if (stop) stop->complete(stopGen, deviceNs());
  // The executor returns only after every block is counted done. After a failure the remaining
  // chunks are skipped but still counted, so the flag and the message are final here.
  if (k.failed.load()) {
    *why = k.plainWhy ? std::string("kernel ") + k.kernelName + ": " + k.plainWhy : k.why;
    return k.error;
  }
  return vekSuccess;
}

// Fills ptrs with one address per argument inside block. Offsets 0 and 8, for example, give block
// and block + 8. The caller provides room for numArgs pointers, and the result is valid only as
// long as block is.
void** pointArgs(const __vekKernelInfo& info, unsigned char* block, void** ptrs) {
  for (uint32_t i = 0; i < info.numArgs; ++i) ptrs[i] = block + info.argOffsets[i];
  return ptrs;
}

// Arguments off the ring (the block too large for a record, or a launch
// queued as an op) have one layout: the argument block, 64-byte aligned and
// rounded up to 64 bytes, then one pointer per argument into it.
constexpr size_t roundUp64(size_t n) {
  return (n + 63) / 64 * 64;
}

unsigned char* heapArgs(const __vekKernelInfo& info) {
  // With 8-byte pointers, a 100-byte argument block and three arguments take 128 + 24 = 152 bytes,
  // which the allocation below rounds up to 192.
  const size_t total = roundUp64(info.argBlockSize) + sizeof(void*) * info.numArgs;
  auto* mem = static_cast<unsigned char*>(std::aligned_alloc(64, roundUp64(total)));
  // prepareLaunch turns this into vekErrorOutOfMemory; submitRecordAsOp catches it and queues the
  // record after waiting instead.
  if (!mem) throw std::bad_alloc();
  return mem;
}

// The pointers of a heapArgs block, filled in.
void** heapPointers(const __vekKernelInfo& info, unsigned char* mem) {
  // Needs only the offsets, so the pointers may be set before the argument bytes are copied in.
  return pointArgs(info, mem, reinterpret_cast<void**>(mem + roundUp64(info.argBlockSize)));
}

// A packed block wins over args and is copied whole, so it must hold at least argBlockSize bytes.
// Otherwise each argument is copied from its own pointer to its offset, with no null check here:
// prepareLaunch has made that check.
void fillArgs(const __vekKernelInfo& info, unsigned char* block, void** args, const uint8_t* packed) {
  if (packed) {
    std::memcpy(block, packed, info.argBlockSize);
    return;
  }
  for (uint32_t i = 0; i < info.numArgs; ++i)
    std::memcpy(block + info.argOffsets[i], args[i], info.argSizes[i]);
}

// The common launch (a registered kernel, no events) as a stream record:
// this header, then the argument block, or a pointer to it on the heap
// when the block does not fit the ring's records.
#pragma pack(push, 4)
struct LaunchRecord {
  const Kernel* kernel;  // registered kernels live as long as the process
  dim3 grid, block;
  uint32_t sharedBytes;
};
#pragma pack(pop)
// What is left of a record behind the header. Larger argument blocks go to the heap, and the
// record carries their address instead.
constexpr uint32_t kRecordArgBytes = Stream::kMaxRecordBytes - sizeof(LaunchRecord);
static_assert(sizeof(LaunchRecord) + sizeof(uint64_t) == RecordSlot::kHeadBytes,
              "a launch without arguments takes one slot");

// The record has no flag for where its arguments are. prepareLaunch when writing and
// runLaunchRecord when reading both ask this function, so the two must keep getting the same
// answer for a kernel.
bool argsInline(const __vekKernelInfo& info) {
  return info.argBlockSize <= kRecordArgBytes;
}

vekError_t runLaunchRecord(void* payload, std::string* why) {
  LaunchRecord r;
  // Copied out rather than cast, because the packed header promises no more than 4-byte alignment.
  std::memcpy(&r, payload, sizeof r);
  const unsigned char* rest = static_cast<unsigned char*>(payload) + sizeof r;
  const __vekKernelInfo& info = *r.kernel->info;
  if (argsInline(info)) {
    // The inline bytes follow the header at whatever alignment that leaves, so they move to a
    // 64-byte aligned block, the same alignment that heapArgs gives.
    alignas(64) unsigned char block[kRecordArgBytes];
    void* ptrs[kRecordArgBytes];  // an argument takes at least a byte
    std::memcpy(block, rest, info.argBlockSize);
    return runLaunch(*r.kernel, r.grid, r.block, r.sharedBytes, pointArgs(info, block, ptrs), nullptr, 0,
                     nullptr, 0, why);
  }
  unsigned char* mem;
  std::memcpy(&mem, rest, sizeof mem);
  // The record owned the heap block until now. It is freed when this function returns, after the
  // launch has finished with both the arguments and the pointer array behind them.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(mem, &std::free);
  return runLaunch(*r.kernel, r.grid, r.block, r.sharedBytes, heapPointers(info, mem), nullptr, 0, nullptr, 0,
                   why);
}

const RecordType kLaunchRecord{&runLaunchRecord, "kernel launch"};

}  // namespace

// One queued launch as an op of its own: launches with events, of module
// kernels (the op keeps the module's image mapped), or on a null stream
// that waits for other streams. A private copy of the arguments (the
// caller's may change as soon as the launch call returns).
class LaunchOp : public StreamOp {
 public:
  std::shared_ptr<Kernel> kernel;
  dim3 grid, block;
  size_t sharedBytes = 0;
  std::shared_ptr<Event> start, stop;
  uint64_t startGen = 0, stopGen = 0;
  // Set when submitLaunch completed the start event at enqueue; run() then passes no start event,
  // so the same generation is not completed a second time.
  bool startStamped = false;
  unsigned char* args = nullptr;  // from heapArgs, owned
  // Points into the args allocation, behind the argument block, and so is never freed by itself.
  void** ptrs = nullptr;

  ~LaunchOp() override { std::free(args); }

  // Takes ownership of mem. The kernel must be set first, since its info gives the layout.
  void adoptArgs(unsigned char* mem) {
    args = mem;
    ptrs = heapPointers(*kernel->info, mem);
  }

  vekError_t run(std::string* why) override {
    return runLaunch(*kernel, grid, block, sharedBytes, ptrs, startStamped ? nullptr : start.get(), startGen,
                     stop.get(), stopGen, why);
  }

  const char* what() const override { return "kernel launch"; }
};

PreparedLaunch::PreparedLaunch() = default;
PreparedLaunch::PreparedLaunch(PreparedLaunch&& o) noexcept
    : stream(std::move(o.stream)),
      kernel(std::move(o.kernel)),
      op(std::move(o.op)),
      recordBytes(o.recordBytes),
      recordArgs(o.recordArgs) {
  // The record may contain the address of recordArgs as raw bytes. The copy stays valid because
  // the heap block itself does not move; only its ownership passes on, and clearing the source
  // keeps it from being freed twice.
  std::memcpy(record, o.record, sizeof record);
  o.recordArgs = nullptr;
}
PreparedLaunch::~PreparedLaunch() {
  // Frees the block of a launch that was prepared but never queued; once a record or an op has
  // taken it over, this is null.
  std::free(recordArgs);
}

std::shared_ptr<Kernel> resolveKernel(const void* func) {
  if (!func) return nullptr;
  // Registered kernels are looked up first; only a pointer that is not one of their handles is
  // read as a module function handle.
  if (auto k = findRegisteredKernel(func)) return k;
  return functionTable().get(handleValue(func));
}

namespace {

std::string dims(const dim3& d) {
  return "(" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + ")";
}

}  // namespace

vekError_t checkGeometry(const Kernel& k, const vekDeviceProp_t& p, const dim3& grid, const dim3& block,
                         size_t shared) {
  const dim3 maxGrid(static_cast<uint32_t>(p.maxGridSize[0]), static_cast<uint32_t>(p.maxGridSize[1]),
                     static_cast<uint32_t>(p.maxGridSize[2]));
  const dim3 maxBlock(static_cast<uint32_t>(p.maxThreadsDim[0]), static_cast<uint32_t>(p.maxThreadsDim[1]),
                      static_cast<uint32_t>(p.maxThreadsDim[2]));
  const uint64_t maxItems = static_cast<uint64_t>(p.maxThreadsPerBlock);
  LAUNCH_RETURN_IF(grid.x == 0 || grid.y == 0 || grid.z == 0, vekErrorInvalidConfiguration,
                   "grid " + dims(grid) + " has a zero extent");
  LAUNCH_RETURN_IF(grid.x > maxGrid.x || grid.y > maxGrid.y || grid.z > maxGrid.z,
                   vekErrorInvalidConfiguration, "grid " + dims(grid) + " exceeds " + dims(maxGrid));
  LAUNCH_RETURN_IF(block.x == 0 || block.y == 0 || block.z == 0, vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has a zero extent");
  LAUNCH_RETURN_IF(block.x > maxBlock.x || block.y > maxBlock.y || block.z > maxBlock.z,
                   vekErrorInvalidConfiguration, "block " + dims(block) + " exceeds " + dims(maxBlock));
  // The per-axis limits do not bound the product: with 1024 allowed on each axis and 1024 per
  // block, 64 x 32 x 1 passes the axis checks but has 2048 items and is refused here.
  const uint64_t items = uint64_t(block.x) * block.y * block.z;
  LAUNCH_RETURN_IF(items > maxItems, vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has " + std::to_string(items) +
                       " work-items, the device allows " + std::to_string(maxItems));
  LAUNCH_RETURN_IF(items > k.maxThreads(), vekErrorInvalidConfiguration,
                   "block " + dims(block) + " has " + std::to_string(items) + " work-items, kernel " +
                       k.name + " allows " + std::to_string(k.maxThreads()));
  // Static and dynamic shared memory come out of the same per-block budget, so a dynamic size that
  // fits alone can still fail.
  LAUNCH_RETURN_IF(shared + k.staticShared() > p.sharedMemPerBlock, vekErrorInvalidValue,
                   std::to_string(shared) + " bytes of dynamic shared memory plus " +
                       std::to_string(k.staticShared()) + " static exceed " +
                       std::to_string(p.sharedMemPerBlock) + " per block");
  LAUNCH_RETURN_IF(shared > static_cast<size_t>(k.maxDynamicSharedLimit()), vekErrorInvalidValue,
                   std::to_string(shared) + " bytes of dynamic shared memory exceed the kernel's limit of " +
                       std::to_string(k.maxDynamicSharedLimit()));
  return vekSuccess;
}

namespace {

vekError_t resolveEvent(vekEvent_t h, std::shared_ptr<Event>* out) {
  // A launch without this event is no error: *out stays empty, and the callers take that as no
  // event.
  if (!h) return vekSuccess;
  *out = eventTable().get(handleValue(h));
  LAUNCH_RETURN_IF(!*out, vekErrorInvalidHandle, "launch event is not a live event");
  return vekSuccess;
}

}  // namespace

// s.kernel must not be null, as it is dereferenced at once. The checks return at the first
// failure, before anything is written to out.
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
  // Only the module route insists on exactly one of the two sources, and only for a kernel that
  // takes arguments.
  if (s.moduleRoute && k.info->numArgs > 0) {
    LAUNCH_RETURN_IF(s.args && s.extra, vekErrorInvalidValue,
                     "both kernelParams and extra were given; pass one of them");
    LAUNCH_RETURN_IF(!s.args && !s.extra, vekErrorInvalidValue,
                     "kernel " + k.name + " takes " + std::to_string(k.info->numArgs) +
                         " argument(s) but neither kernelParams nor extra was given");
  }
  if (s.extra) {
    VEK_RETURN_IF_ERROR(parseExtra(s.extra, k, &packed));
    // From here on the list's buffer is the packed source, so the array checks below are skipped.
    args = nullptr;
  }
  if (!packed) {
    LAUNCH_RETURN_IF(k.info->numArgs > 0 && !args, vekErrorInvalidValue,
                     "kernel " + k.name + " takes " + std::to_string(k.info->numArgs) +
                         " argument(s) but no argument array was given");
    // fillArgs reads through every one of these pointers, so each is checked while an error can
    // still be returned to the caller.
    for (uint32_t i = 0; i < k.info->numArgs; ++i)
      LAUNCH_RETURN_IF(!args[i], vekErrorInvalidValue,
                       "argument " + std::to_string(i) + " of kernel " + k.name + " is a null pointer");
  }
  // State.
  if (k.moduleDevice >= 0) {
    // A value of 0 or more names the device whose module holds the kernel; registered kernels have
    // a negative one and are checked for device code instead.
    LAUNCH_RETURN_IF(k.moduleDevice != d->ordinal, vekErrorInvalidContext,
                     "kernel " + k.name + " belongs to a module loaded on device " +
                         std::to_string(k.moduleDevice) + ", the launch is on device " +
                         std::to_string(d->ordinal));
  } else {
    LAUNCH_RETURN_IF(!k.hasCodeFor(*d), vekErrorNoBinaryForGpu,
                     "kernel " + k.name + " has no device code for device " + std::to_string(d->ordinal) +
                         " (" + d->arch + ")");
  }

  out->kernel = s.kernel;
  try {
    // A record has no room for events and holds the kernel by plain pointer, which suits only
    // registered kernels. Everything else becomes an op that shares ownership.
    if (!start && !stop && k.moduleDevice < 0) {
      LaunchRecord r{&k, s.grid, s.block, static_cast<uint32_t>(s.sharedBytes)};
      std::memcpy(out->record, &r, sizeof r);
      unsigned char* rest = out->record + sizeof r;
      if (argsInline(*k.info)) {
        fillArgs(*k.info, rest, args, packed);
        out->recordBytes = sizeof r + k.info->argBlockSize;
      } else {
        // Stored in out at once, so its destructor frees the block if the launch is never
        // submitted.
        out->recordArgs = heapArgs(*k.info);
        fillArgs(*k.info, out->recordArgs, args, packed);
        // Copies the address, not the arguments: this record is the header plus one pointer long.
        std::memcpy(rest, &out->recordArgs, sizeof out->recordArgs);
        out->recordBytes = sizeof r + sizeof out->recordArgs;
      }
    } else {
      auto op = std::make_unique<LaunchOp>();
      op->kernel = s.kernel;
      op->grid = s.grid;
      op->block = s.block;
      op->sharedBytes = s.sharedBytes;
      op->start = std::move(start);
      op->stop = std::move(stop);
      op->adoptArgs(heapArgs(*k.info));
      fillArgs(*k.info, op->args, args, packed);
      out->op = std::move(op);
    }
  } catch (const std::bad_alloc&) {
    return vekErrorOutOfMemory;
  }
  out->stream = std::move(stream);
  return vekSuccess;
}

namespace {

void logLaunch(const PreparedLaunch& p, const dim3& grid, const dim3& block, size_t shared) {
  const __vekKernelInfo& info = *p.kernel->info;
  const std::string path = usesBlockFunction(info) ? std::string("block function")
                           : info.fiberReason      ? std::string("fibers: ") + info.fiberReason
                                                   : std::string("fibers: asked for by a setting or fault");
  debugLog(DebugCat::Launch, "kernel %s grid %s block %s shared %zu on device %d%s (%s)",
           p.kernel->name.c_str(), dims(grid).c_str(), dims(block).c_str(), shared, p.stream->device->ordinal,
           p.stream->isNull ? " (null stream)" : "", path.c_str());
}

// A record for the null stream while blocking streams are busy: it becomes
// an op that waits for them. Without memory for one the host waits for
// them here instead (slower, in the same order).
void submitRecordAsOp(PreparedLaunch& p) {
  LaunchRecord r;
  std::memcpy(&r, p.record, sizeof r);
  const __vekKernelInfo& info = *p.kernel->info;
  try {
    auto op = std::make_unique<LaunchOp>();
    op->kernel = p.kernel;
    op->grid = r.grid;
    op->block = r.block;
    op->sharedBytes = r.sharedBytes;
    // A heap block already has the op's layout and changes owner without a copy. Inline arguments
    // need a new block, because p.record does not outlive the submit.
    if (p.recordArgs) {
      op->adoptArgs(p.recordArgs);
      p.recordArgs = nullptr;
    } else {
      op->adoptArgs(heapArgs(info));
      std::memcpy(op->args, p.record + sizeof r, info.argBlockSize);
    }
    enqueueOrdered(p.stream, std::move(op));
    return;
  } catch (const std::bad_alloc&) {
  }
  // This stream is left out of the wait, since work queued on it earlier runs before the record
  // anyway.
  for (const auto& other : streamsOf(*p.stream->device).all())
    if (other != p.stream && other->blocking()) other->waitIdle();
  p.stream->enqueue(kLaunchRecord, p.record, p.recordBytes);
  p.recordArgs = nullptr;
}

}  // namespace

void submitLaunch(PreparedLaunch&& p) {
  if (!p.op) {
    if (debugOn(DebugCat::Launch)) {
      LaunchRecord r;
      std::memcpy(&r, p.record, sizeof r);
      logLaunch(p, r.grid, r.block, r.sharedBytes);
    }
    // Zero means the record was not queued, so p still owns any heap arguments and
    // submitRecordAsOp can hand them on.
    if (tryEnqueueOrdered(p.stream, kLaunchRecord, p.record, p.recordBytes) != 0)
      p.recordArgs = nullptr;  // the record owns them now
    else
      submitRecordAsOp(p);
    return;
  }
  LaunchOp& op = *p.op;
  if (debugOn(DebugCat::Launch)) logLaunch(p, op.grid, op.block, op.sharedBytes);
  if (op.start) {
    // The generation is taken before the op is queued, because the stream's thread may run the op,
    // and complete that generation, as soon as it is there.
    op.startGen = op.start->beginRecord();
    if (faultStartAtEnqueue()) {
      op.start->complete(op.startGen, deviceNs());
      op.startStamped = true;
    }
  }
  if (op.stop) op.stopGen = op.stop->beginRecord();
  // Last, because the op changes owner here and the reference above must not be used afterwards.
  enqueueOrdered(p.stream, std::move(p.op));
}

vekError_t parseExtra(void** extra, const Kernel& k, const uint8_t** buffer) {
  const void* buf = nullptr;
  const size_t* size = nullptr;
  for (size_t i = 0;; i += 2) {
    // Tested before the entry is read: i counts single pointers in steps of two, so i = 64 means
    // 32 pairs without an end marker, and extra[64] is never touched.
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
    // The address of a real byte makes the result non-null, so prepareLaunch takes the packed
    // path; fillArgs then copies 0 bytes from it.
    static const uint8_t kNothing = 0;
    *buffer = &kNothing;
    return vekSuccess;
  }
  LAUNCH_RETURN_IF(!buf, vekErrorInvalidValue, "extra-argument block gives no buffer pointer");
  LAUNCH_RETURN_IF(!size, vekErrorInvalidValue, "extra-argument block gives no buffer size");
  // A larger buffer is accepted; fillArgs copies only the first argBlockSize bytes.
  LAUNCH_RETURN_IF(*size < k.info->argBlockSize, vekErrorInvalidValue,
                   "extra-argument buffer holds " + std::to_string(*size) + " bytes, kernel " + k.name +
                       " needs " + std::to_string(k.info->argBlockSize));
  *buffer = static_cast<const uint8_t*>(buf);
  // The result still points to the caller's memory; prepareLaunch copies from it before returning.
  return vekSuccess;
}

}  // namespace vekemu
