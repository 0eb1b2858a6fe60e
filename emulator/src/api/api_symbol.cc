// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: device variables as symbols. A symbol is the address of a
// variable the runtime knows: one the executable registered (vekcc's
// registration code) or a global of a loaded module (an entry of its
// device's memory table until the unload). Only the variable's start is a
// symbol; the copies reach inside it through their offset.
#include <string>

#include "api/copies.h"
#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/runtime.h"

using namespace vekemu;

namespace {

#define SYM_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

vekError_t findSymbol(const void* symbol, Region* r) {
  SYM_RETURN_IF(!symbol, vekErrorInvalidSymbol, "symbol is null");
  const bool found = findRegion(symbol, r);
  SYM_RETURN_IF(!found || r->kind != RegionKind::ModuleGlobal, vekErrorInvalidSymbol,
                "not the address of a device variable (registered or of a loaded module)");
  SYM_RETURN_IF(r->base != reinterpret_cast<uintptr_t>(symbol), vekErrorInvalidSymbol,
                "address inside a device variable, not its start (the offset argument reaches inside)");
  return vekSuccess;
}

// The variable's bytes [offset, offset + size).
vekError_t symbolRange(const void* symbol, size_t size, size_t offset, char** at) {
  Region r;
  VEK_RETURN_IF_ERROR(findSymbol(symbol, &r));
  SYM_RETURN_IF(offset > r.size || size > r.size - offset, vekErrorInvalidValue,
                std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                    " run past the end of a " + std::to_string(r.size) + "-byte variable");
  *at = reinterpret_cast<char*>(r.base) + offset;
  return vekSuccess;
}

// Into a symbol from the host or from device memory; vekMemcpyDefault
// tells them apart by the source pointer.
vekError_t checkToKind(vekMemcpyKind kind) {
  SYM_RETURN_IF(kind != vekMemcpyHostToDevice && kind != vekMemcpyDeviceToDevice && kind != vekMemcpyDefault,
                vekErrorInvalidMemcpyDirection,
                "copy kind " + std::to_string(kind) + " does not copy into device memory");
  return vekSuccess;
}

vekError_t checkFromKind(vekMemcpyKind kind) {
  SYM_RETURN_IF(kind != vekMemcpyDeviceToHost && kind != vekMemcpyDeviceToDevice && kind != vekMemcpyDefault,
                vekErrorInvalidMemcpyDirection,
                "copy kind " + std::to_string(kind) + " does not copy out of device memory");
  return vekSuccess;
}

vekError_t toSymbol(const void* symbol, const void* src, size_t size, size_t offset, vekMemcpyKind kind,
                    bool async, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  char* at;
  VEK_RETURN_IF_ERROR(symbolRange(symbol, size, offset, &at));
  VEK_RETURN_IF_ERROR(checkToKind(kind));
  return async ? api::copyAsync(at, src, size, kind, stream) : api::copySync(at, src, size, kind);
}

vekError_t fromSymbol(void* dst, const void* symbol, size_t size, size_t offset, vekMemcpyKind kind,
                      bool async, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  char* at;
  VEK_RETURN_IF_ERROR(symbolRange(symbol, size, offset, &at));
  VEK_RETURN_IF_ERROR(checkFromKind(kind));
  return async ? api::copyAsync(dst, at, size, kind, stream) : api::copySync(dst, at, size, kind);
}

vekError_t symbolAddress(void** devPtr, const void* symbol) {
  VEK_INIT_OR_RETURN();
  SYM_RETURN_IF(!devPtr, vekErrorInvalidValue, "result pointer is null");
  Region r;
  VEK_RETURN_IF_ERROR(findSymbol(symbol, &r));
  *devPtr = reinterpret_cast<void*>(r.base);
  return vekSuccess;
}

vekError_t symbolSize(size_t* size, const void* symbol) {
  VEK_INIT_OR_RETURN();
  SYM_RETURN_IF(!size, vekErrorInvalidValue, "result pointer is null");
  Region r;
  VEK_RETURN_IF_ERROR(findSymbol(symbol, &r));
  *size = r.size;
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekMemcpyToSymbol(const void* symbol, const void* src, size_t sizeBytes, size_t offset,
                                     vekMemcpyKind kind) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(toSymbol(symbol, src, sizeBytes, offset, static_cast<vekMemcpyKind>(k), false, nullptr));
}
VEK_API vekError_t vekMemcpyToSymbolAsync(const void* symbol, const void* src, size_t sizeBytes,
                                          size_t offset, vekMemcpyKind kind, vekStream_t stream) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(toSymbol(symbol, src, sizeBytes, offset, static_cast<vekMemcpyKind>(k), true, stream));
}
VEK_API vekError_t vekMemcpyFromSymbol(void* dst, const void* symbol, size_t sizeBytes, size_t offset,
                                       vekMemcpyKind kind) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(fromSymbol(dst, symbol, sizeBytes, offset, static_cast<vekMemcpyKind>(k), false, nullptr));
}
VEK_API vekError_t vekMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t sizeBytes, size_t offset,
                                            vekMemcpyKind kind, vekStream_t stream) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(fromSymbol(dst, symbol, sizeBytes, offset, static_cast<vekMemcpyKind>(k), true, stream));
}
VEK_API vekError_t vekGetSymbolAddress(void** devPtr, const void* symbol) {
  VEK_ENTRY(symbolAddress(devPtr, symbol));
}
VEK_API vekError_t vekGetSymbolSize(size_t* size, const void* symbol) {
  VEK_ENTRY(symbolSize(size, symbol));
}
