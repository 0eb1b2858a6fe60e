// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Points the uses of a variable at the running block's shared memory: the
// work-item's `dynamicShared` pointer, read once per function, plus a fixed
// offset. Dynamic shared memory (extern_shared.cc) and the static frame
// (shared_frame.cc) both use it.
#ifndef VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_ADDRESS_H
#define VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_ADDRESS_H

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "runtime_calls.h"

namespace vekpass {

class SharedAddresses {
 public:
  explicit SharedAddresses(llvm::Module& m) : m_(m), rt_(m) {}

  // Replaces every use of g by the address `offset` bytes from the start
  // of the block's dynamic shared memory. False when a use is no
  // instruction (a constant initializer); g is then partly rewritten.
  bool redirect(llvm::GlobalVariable& g, int64_t offset);

 private:
  bool expand(llvm::ConstantExpr& ce);
  llvm::Value* addressIn(llvm::Function& f, llvm::Type* type, int64_t offset);

  llvm::Module& m_;
  Runtime rt_;
  std::map<llvm::Function*, llvm::Instruction*> bases_;  // the last instruction of each function's set-up
  std::map<std::pair<llvm::Function*, int64_t>, llvm::Value*> addresses_;
  std::map<std::tuple<llvm::Function*, int64_t, llvm::Type*>, llvm::Value*> casts_;
};

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_SHARED_MEMORY_SHARED_ADDRESS_H
