// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The guard every C entry point runs its body in. It refuses calls from
// device code (a kernel that synchronises its own stream would wait for
// itself for ever) with vekErrorNotSupported, keeps C++ exceptions inside the
// library (allocation failure: vekErrorOutOfMemory; a failed system call:
// vekErrorOperatingSystem; anything else: vekErrorUnknown) and records a
// failure as the calling thread's last error. Calls from a host function or
// stream callback are refused too (vekErrorNotPermitted): the stream thread
// running them would wait for itself.
#ifndef VEK_EMU_SRC_API_ENTRY_H
#define VEK_EMU_SRC_API_ENTRY_H

#include "core/errors.h"
#include "fiber/workitem.h"
#include "queue/host_work.h"
#include "vek/vek_runtime.h"

namespace vekemu {

// What a refused or failed entry point returns; `entry` names it in the
// debug log and, for unexpected exceptions, on standard error.
vekError_t refuseDeviceCall(const char* entry) noexcept;
vekError_t refuseHostWorkCall(const char* entry) noexcept;
// Call inside a catch block only.
vekError_t currentExceptionResult(const char* entry) noexcept;

template <typename Body>
inline vekError_t guardEntry(const char* entry, Body&& body) noexcept {
  if (__builtin_expect(tCurrentItem != nullptr || tInHostWork, 0))
    return recordResult(tCurrentItem ? refuseDeviceCall(entry) : refuseHostWorkCall(entry));
  try {
    return recordResult(body());
  } catch (...) {
    return recordResult(currentExceptionResult(entry));
  }
}

// For the registration entry points, which have no result to return: a
// failure is said on standard error and the call does nothing more.
template <typename Body>
inline auto guardRegistration(const char* entry, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    currentExceptionResult(entry);
    return decltype(body())();
  }
}

}  // namespace vekemu

// The body of an entry point: VEK_ENTRY(implementation(args...)); Enum
// arguments go in as int copies made first: the body reads its captures
// through memory, where sanitizer builds check that an enum holds one of its
// values, and callers may pass any value (the implementation refuses it).
#define VEK_ENTRY(expr) return ::vekemu::guardEntry(__func__, [&]() -> vekError_t { return (expr); })

#endif  // VEK_EMU_SRC_API_ENTRY_H
