// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Error texts, the per-thread last error and the one-line check macro every
// entry point validates with.
#ifndef VEK_EMU_SRC_CORE_ERRORS_H
#define VEK_EMU_SRC_CORE_ERRORS_H

#include <string>

#include "core/debug.h"
#include "vek/vek_runtime.h"

namespace vekemu {

const char* errorName(vekError_t e);    // nullptr for codes the runtime does not know
const char* errorString(vekError_t e);  // nullptr for codes the runtime does not know

// Remembers a failed result as the calling thread's last error and returns it.
vekError_t recordResult(vekError_t e);
vekError_t takeLastError();
vekError_t peekLastError();

// Logs a refusal with the error's name (the check macros below).
void debugReject(DebugCat c, const char* where, vekError_t code, const char* why);
inline void debugReject(DebugCat c, const char* where, vekError_t code, const std::string& why) {
  debugReject(c, where, code, why.c_str());
}

}  // namespace vekemu

// Returns `code` from the enclosing function when `cond` holds; with
// VEK_EMU_DEBUG=api (every refusal) or the category given it says why on
// standard error.
#define VEK_RETURN_IF_CAT(cat, cond, code, why)                                 \
  do {                                                                          \
    if (cond) {                                                                 \
      if (::vekemu::debugOn(cat) || ::vekemu::debugOn(::vekemu::DebugCat::Api)) \
        ::vekemu::debugReject(cat, __func__, (code), (why));                    \
      return (code);                                                            \
    }                                                                           \
  } while (0)
#define VEK_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(::vekemu::DebugCat::Api, cond, code, why)

// Propagates a non-success result.
#define VEK_RETURN_IF_ERROR(expr)              \
  do {                                         \
    const vekError_t vek_rc_ = (expr);         \
    if (vek_rc_ != vekSuccess) return vek_rc_; \
  } while (0)

#endif  // VEK_EMU_SRC_CORE_ERRORS_H
