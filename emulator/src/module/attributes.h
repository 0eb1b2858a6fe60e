// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Per-kernel attributes: what vekFuncGetAttributes reports and what
// vekFuncSetAttribute / vekFuncSetSharedMemConfig accept.
#ifndef VEK_EMU_SRC_MODULE_ATTRIBUTES_H
#define VEK_EMU_SRC_MODULE_ATTRIBUTES_H

#include "module/kernel.h"
#include "vek/vek_runtime.h"

namespace vekemu {

void fillAttributes(const Kernel& k, vekFuncAttributes* attr);
vekError_t setAttribute(Kernel& k, vekFuncAttribute attr, int value);
vekError_t setSharedMemConfig(Kernel& k, int config);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MODULE_ATTRIBUTES_H
