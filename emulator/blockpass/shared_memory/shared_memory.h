// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Shared memory in the block's frame.
#ifndef VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_MEMORY_H
#define VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_MEMORY_H

#include "llvm/IR/Module.h"

namespace vekpass {

// Points every use of an `extern __shared__` array at the work-item's
// dynamic shared memory (extern_shared.cc).
void rewriteExternShared(llvm::Module& m);

// Static __shared__ variables in the block's shared-memory frame
// (shared_frame.cc): laid out, and __vek_static_shared_of(K) answered, when
// the pipeline starts; their uses moved into the frame when it ends.
void layoutSharedFrame(llvm::Module& m);
void placeSharedFrame(llvm::Module& m);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_MEMORY_H
