// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "api/entry.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "core/debug.h"

namespace vekemu {

vekError_t refuseDeviceCall(const char* entry) noexcept {
  if (debugOn(DebugCat::Api)) debugLog(DebugCat::Api, "%s: called from device code; refused", entry);
  return vekErrorNotSupported;
}

vekError_t refuseHostWorkCall(const char* entry) noexcept {
  if (debugOn(DebugCat::Api))
    debugLog(DebugCat::Api, "%s: called from a host function or stream callback; refused", entry);
  return vekErrorNotPermitted;
}

vekError_t currentExceptionResult(const char* entry) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    if (debugOn(DebugCat::Api)) debugLog(DebugCat::Api, "%s: host memory exhausted", entry);
    return vekErrorOutOfMemory;
  } catch (const std::system_error& e) {
    fprintf(stderr, "vek: %s: %s\n", entry, e.what());
    // A thread or mapping refused for want of memory (EAGAIN: mappings,
    // threads or address space exhausted) is exhaustion, not a broken system.
    const int code = e.code().value();
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
      if (code == EAGAIN || code == ENOMEM) return vekErrorOutOfMemory;
    return vekErrorOperatingSystem;
  } catch (const std::exception& e) {
    fprintf(stderr, "vek: %s: internal error: %s\n", entry, e.what());
    return vekErrorUnknown;
  } catch (...) {
    fprintf(stderr, "vek: %s: internal error (unknown exception)\n", entry);
    return vekErrorUnknown;
  }
}

}  // namespace vekemu
