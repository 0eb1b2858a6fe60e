// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The plain copies of api_memory.cc, for entry points that copy to or from
// an address they computed first (symbols).
#ifndef VEK_EMU_SRC_API_COPIES_H
#define VEK_EMU_SRC_API_COPIES_H

#include <initializer_list>

#include "vek/vek_runtime.h"

namespace vekemu {
struct Device;
}

namespace vekemu::api {

// A null-stream copy on the calling thread, as vekMemcpy.
vekError_t copySync(void* dst, const void* src, size_t size, vekMemcpyKind kind);
// Before a synchronous copy or set on `current`'s null stream that touches
// these addresses: waits for the null-stream work of any other device whose
// memory one of them lies in (that device's errors stay pending there).
void waitForOtherOwners(const Device* current, std::initializer_list<const void*> addresses);
// A copy in the stream's order, as vekMemcpyAsync: pageable host memory is
// read before it returns.
vekError_t copyAsync(void* dst, const void* src, size_t size, vekMemcpyKind kind, vekStream_t stream);

}  // namespace vekemu::api

#endif  // VEK_EMU_SRC_API_COPIES_H
