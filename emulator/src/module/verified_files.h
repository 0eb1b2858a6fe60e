// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Code object files whose images all matched their digests, remembered by
// their stamp, so a program that loads one file many times hashes its
// images once (a 27-architecture file is ~0.3 ms of SHA-256 per load). Only
// a settled stamp is remembered: one whose times are at least 100 ms older
// than the read (2 s when the file system keeps whole seconds), since a
// same-size rewrite within one tick of the file clock keeps the stamp.
#ifndef VEK_EMU_SRC_MODULE_VERIFIED_FILES_H
#define VEK_EMU_SRC_MODULE_VERIFIED_FILES_H

#include <cstdint>

#include "codefile.h"

namespace vekemu {

// Whether the file read with `stamp` was verified whole before.
bool verifiedBefore(const codeobj::FileStamp& stamp);

// Notes a file whose every digest matched, read with `stamp` starting at
// `readStartNs` (CLOCK_REALTIME); ignored unless the stamp is stable and
// was settled by then.
void noteVerified(const codeobj::FileStamp& stamp, int64_t readStartNs);

// The clock file times are kept in (CLOCK_REALTIME), in ns.
int64_t realTimeNs();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MODULE_VERIFIED_FILES_H
