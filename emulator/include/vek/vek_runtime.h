// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The vek runtime's one public header; programs include this, not its parts.
// C++17. The parts, by reader:
//   vek/detail/host_api.h         errors, handles, records, the host API
//   vek/detail/kernel_language.h  __global__, threadIdx, __syncthreads, launches
//   vek/detail/registration.h     the device-code registration ABI vekcc emits
//   vek/detail/atomics.h, block_votes.h, warp.h, math.h   kernel-language primitives
// vek/detail/vekcc_prelude.h holds what only vekcc's own compiles see
// (kernel discovery, the block pass); vekcc includes it before the source.
#ifndef VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H
#define VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H

#include "vek/detail/atomics.h"
#include "vek/detail/block_votes.h"
#include "vek/detail/host_api.h"
#include "vek/detail/kernel_language.h"
#include "vek/detail/math.h"
#include "vek/detail/registration.h"
#include "vek/detail/warp.h"

#endif  // VEK_EMU_INCLUDE_VEK_VEK_RUNTIME_H
