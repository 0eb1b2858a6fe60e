// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Running one vekcc command: discovery, then the object or code object
// compile (or the cache), with outputs replaced only when they are complete.
#ifndef VEK_EMU_VEKCC_DRIVER_H
#define VEK_EMU_VEKCC_DRIVER_H

#include "options.h"

namespace vekcc {

// The exit status of the command `o` describes.
int drive(Options o);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_DRIVER_H
