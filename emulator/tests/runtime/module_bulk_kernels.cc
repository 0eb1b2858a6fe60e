// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device code of a code object with one large global, which a synchronous
// copy takes long enough to fill that an unload can meet it midway.
#include "vek/vek_runtime.h"

__device__ unsigned char bulk[16 << 20];

extern "C" __global__ void touchBulk() {
  bulk[threadIdx.x] = 1;
}
