// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// In vekcc's discovery compile, `__launch_bounds__(N[, M])` is an annotation
// wherever it is written (before or after __global__ or the return type):
// clang keeps it with the function. Here it becomes the marker layout vekcc
// reads from the object, the kernel's patchable entry N bytes past its marker.
#include "launch_bounds.h"

#include "llvm/IR/Constants.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kAnnotation = "vek.launch_bounds";

std::string stringOf(const Value* v) {
  const auto* g = dyn_cast<GlobalVariable>(v->stripPointerCasts());
  if (!g || !g->hasInitializer()) return "";
  const auto* data = dyn_cast<ConstantDataArray>(g->getInitializer());
  return data && data->isCString() ? data->getAsCString().str() : "";
}

// The annotation's first argument (clang keeps them in a constant record).
const ConstantInt* boundOf(const Value* args) {
  const auto* g = dyn_cast<GlobalVariable>(args->stripPointerCasts());
  if (!g || !g->hasInitializer()) return nullptr;
  // A bound of 0 makes the record a zero initializer.
  return dyn_cast_or_null<ConstantInt>(g->getInitializer()->getAggregateElement(0u));
}

}  // namespace

void applyLaunchBounds(Module& m) {
  GlobalVariable* all = m.getGlobalVariable("llvm.global.annotations");
  if (!all || !all->hasInitializer()) return;
  const auto* entries = dyn_cast<ConstantArray>(all->getInitializer());
  if (!entries) return;
  for (const Use& u : entries->operands()) {
    const auto* e = dyn_cast<ConstantStruct>(u.get());
    if (!e || e->getNumOperands() < 5 || stringOf(e->getOperand(1)) != kAnnotation) continue;
    auto* f = dyn_cast<Function>(e->getOperand(0)->stripPointerCasts());
    if (!f) continue;
    const std::string name = demangled(f->getName());
    if (!f->hasFnAttribute("patchable-function-entry")) {
      m.getContext().emitError("__launch_bounds__ on '" + name + "', which is not a __global__ kernel");
      continue;
    }
    const ConstantInt* n = boundOf(e->getOperand(4));
    if (!n) {
      m.getContext().emitError("kernel '" + name + "': __launch_bounds__ needs a constant work-item count");
      continue;
    }
    if (n->isNegative() || n->isZero() || n->getValue().ugt(1u << 20)) {
      m.getContext().emitError("kernel '" + name + "' declares __launch_bounds__(" +
                               std::to_string(n->getSExtValue()) +
                               "); the bound must be 1 to 1024 work-items");
      continue;
    }
    f->addFnAttr("patchable-function-entry", "1");
    f->addFnAttr("patchable-function-prefix", std::to_string(n->getZExtValue()));
  }
}

}  // namespace vekpass
