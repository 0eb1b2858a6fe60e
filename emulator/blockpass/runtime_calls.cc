// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The runtime functions block functions call, declared on first use.
#include "runtime_calls.h"

using namespace llvm;

namespace vekpass {

// Finds the runtime's functions in a module and declares those that are missing when first asked
// for. The barrier function is looked up just once, here, so if the module lacks it at that point
// isBarrier answers false for every instruction.
Runtime::Runtime(Module& m)
    : syncthreads(m.getFunction("__vek_syncthreads")), currentItem(m.getFunction("__vek_current_item")) {}

FunctionCallee Runtime::itemPointer(Module& m) {
  // A declaration already known is returned as it stands, without the attributes set below.
  if (currentItem) return FunctionCallee(currentItem->getFunctionType(), currentItem);
  LLVMContext& c = m.getContext();
  FunctionCallee f =
      m.getOrInsertFunction("__vek_current_item", FunctionType::get(Type::getInt8PtrTy(c), false));
  currentItem = dyn_cast<Function>(f.getCallee()->stripPointerCasts());
  if (currentItem) {
    // Reading no memory and never throwing lets the optimiser merge repeated calls or drop unused
    // ones.
    currentItem->setDoesNotAccessMemory();
    currentItem->setDoesNotThrow();
  }
  return f;
}

FunctionCallee Runtime::scratch(Module& m) {
  LLVMContext& c = m.getContext();
  FunctionCallee f = m.getOrInsertFunction(
      "__vek_block_scratch", FunctionType::get(Type::getInt8PtrTy(c), {Type::getInt64Ty(c)}, false));
  // As with malloc, the result is taken to overlap no other pointer the caller holds.
  if (auto* fn = dyn_cast<Function>(f.getCallee())) fn->setReturnDoesNotAlias();
  return f;
}

FunctionCallee Runtime::diverged(Module& m) {
  FunctionCallee f = m.getOrInsertFunction("__vek_block_diverged",
                                           FunctionType::get(Type::getVoidTy(m.getContext()), false));
  // The optimiser treats whatever follows the call as unreachable.
  if (auto* fn = dyn_cast<Function>(f.getCallee())) fn->setDoesNotReturn();
  return f;
}

bool Runtime::isBarrier(const Instruction& i) const {
  const auto* call = dyn_cast<CallBase>(&i);
  // Casts are stripped so that a call through a cast pointer still matches; a call through a
  // loaded pointer does not.
  return call && syncthreads && call->getCalledOperand()->stripPointerCasts() == syncthreads;
}

}  // namespace vekpass
