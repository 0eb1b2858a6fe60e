// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#ifndef VEK_EMU_SRC_EXEC_BLOCK_VOTES_H
#define VEK_EMU_SRC_EXEC_BLOCK_VOTES_H

#include "vek/vek_runtime.h"

namespace vekemu {

// Called by the block runner before a block's first work-item starts.
void resetBlockVotes();

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_BLOCK_VOTES_H
