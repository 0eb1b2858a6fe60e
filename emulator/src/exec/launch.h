// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernel launches: every route checks the kernel, the stream, the geometry
// and the arguments before anything runs, then queues one op on the stream.
#ifndef VEK_EMU_SRC_EXEC_LAUNCH_H
#define VEK_EMU_SRC_EXEC_LAUNCH_H

#include <memory>
#include <string>

#include "core/errors.h"
#include "module/kernel.h"
#include "queue/stream.h"
#include "vek/vek_runtime.h"

// A launch check: returns `code` when `cond` holds, saying why with
// VEK_EMU_DEBUG=launch (or api).
#define LAUNCH_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(::vekemu::DebugCat::Launch, cond, code, why)

namespace vekemu {

// What a launch call names and passes; prepareLaunch checks all of it but
// the kernel (each route says in its own terms that there is none).
struct LaunchSpec {
  std::shared_ptr<Kernel> kernel;
  dim3 grid, block;
  size_t sharedBytes = 0;
  vekStream_t stream = nullptr;
  void** args = nullptr;            // one pointer per argument, or
  const uint8_t* packed = nullptr;  // a packed argument block, or
  void** extra = nullptr;           // an extra-argument list (module route)
  bool moduleRoute = false;         // kernelParams/extra rules apply
  int flags = 0;                    // must be 0
  vekEvent_t start = nullptr, stop = nullptr;
};

class LaunchOp;

// Either an op (launches with events, module kernels) or, for the common
// launch, a record that the stream's ring holds inline.
struct PreparedLaunch {
  std::shared_ptr<Stream> stream;
  std::shared_ptr<Kernel> kernel;
  std::unique_ptr<LaunchOp> op;
  unsigned char record[Stream::kMaxRecordBytes];
  uint32_t recordBytes = 0;
  unsigned char* recordArgs = nullptr;  // a large argument block, until the record is queued
  PreparedLaunch();
  PreparedLaunch(PreparedLaunch&&) noexcept;
  ~PreparedLaunch();
};

// The kernel named by a host-side handle (registered kernels) or by a module
// function handle cast to a pointer; nullptr otherwise.
std::shared_ptr<Kernel> resolveKernel(const void* func);

// The geometry and shared-memory checks of a launch of `k` on a device with
// properties `p`; the occupancy queries ask the same.
vekError_t checkGeometry(const Kernel& k, const vekDeviceProp_t& p, const dim3& grid, const dim3& block,
                         size_t shared);

// Validates everything and copies the arguments; nothing is queued. Order:
// handles (stream, events), then arguments (flags, geometry against the
// device's properties, argument pointers), then state (the kernel's device).
vekError_t prepareLaunch(const LaunchSpec& spec, PreparedLaunch* out);
void submitLaunch(PreparedLaunch&& p);

// Reads an extra-argument block (markers 1 buffer, 2 size, 3 end).
vekError_t parseExtra(void** extra, const Kernel& k, const uint8_t** buffer);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_LAUNCH_H
