// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// `extern __shared__ T name[]` declares an external thread-local array of
// unknown bound that nothing defines: every use becomes the running
// work-item's dynamic shared memory, so all such arrays start at the same
// address, as on a GPU. Runs on the whole module before kernels are looked
// at, for the fiber path and the block functions alike.
#include <set>

#include "llvm/IR/InstIterator.h"
#include "reasons.h"
#include "shared_memory/shared_address.h"
#include "shared_memory/shared_memory.h"

using namespace llvm;

namespace vekpass {

namespace {

bool isExternShared(const GlobalVariable& g) {
  const auto* a = dyn_cast<ArrayType>(g.getValueType());
  return g.isDeclaration() && g.isThreadLocal() && a && a->getNumElements() == 0;
}

// The code start-up runs (llvm.global_ctors and what it calls directly):
// namespace-scope initialisers, which run outside any work-item, so they
// have no dynamic shared memory to point at.
std::set<const Function*> startUpCode(Module& m) {
  std::set<const Function*> seen;
  std::vector<const Function*> work;
  GlobalVariable* list = m.getNamedGlobal("llvm.global_ctors");
  if (auto* entries =
          list && list->hasInitializer() ? dyn_cast<ConstantArray>(list->getInitializer()) : nullptr)
    for (const Use& op : entries->operands())
      if (auto* e = dyn_cast<ConstantStruct>(op.get()); e && e->getNumOperands() >= 2)
        if (auto* f = dyn_cast<Function>(e->getOperand(1)->stripPointerCasts()); f && seen.insert(f).second)
          work.push_back(f);
  while (!work.empty()) {
    const Function* f = work.back();
    work.pop_back();
    for (const Instruction& i : instructions(*f))
      if (const auto* call = dyn_cast<CallBase>(&i))
        if (auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCastsAndAliases()))
          if (!callee->isDeclaration() && seen.insert(callee).second) work.push_back(callee);
  }
  return seen;
}

bool usedBy(const Value* v, const std::set<const Function*>& code) {
  for (const User* u : v->users()) {
    if (const auto* i = dyn_cast<Instruction>(u)) {
      if (code.count(i->getFunction())) return true;
    } else if (isa<ConstantExpr>(u) && usedBy(u, code)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void rewriteExternShared(Module& m) {
  std::vector<GlobalVariable*> arrays;
  for (GlobalVariable& g : m.globals())
    if (isExternShared(g)) arrays.push_back(&g);
  if (arrays.empty()) return;
  const std::set<const Function*> startUp = startUpCode(m);
  SharedAddresses r(m);
  for (GlobalVariable* g : arrays)
    if (usedBy(g, startUp))
      m.getContext().emitError("extern __shared__ array '" + demangled(g->getName()) +
                               "' is used by a namespace-scope initialiser, which runs at start-up outside "
                               "any work-item; only kernels and the device functions they call can use "
                               "dynamic shared memory");
    else if (!r.redirect(*g, 0))
      m.getContext().emitError("extern __shared__ array '" + demangled(g->getName()) +
                               "' is used outside a function (in a constant initializer); only kernels and "
                               "device functions can use dynamic shared memory");
}

}  // namespace vekpass
