// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// `extern __shared__ T name[]` declares an external thread-local array of
// unknown bound that nothing defines: every use becomes the running
// work-item's dynamic shared memory, so all such arrays start at the same
// address, as on a GPU. Runs on the whole module before kernels are looked
// at, for the fiber path and the block functions alike.
#include "block_pass.h"
#include "shared_address.h"

using namespace llvm;

namespace vekpass {

namespace {

bool isExternShared(const GlobalVariable& g) {
  const auto* a = dyn_cast<ArrayType>(g.getValueType());
  return g.isDeclaration() && g.isThreadLocal() && a && a->getNumElements() == 0;
}

}  // namespace

void rewriteExternShared(Module& m) {
  std::vector<GlobalVariable*> arrays;
  for (GlobalVariable& g : m.globals())
    if (isExternShared(g)) arrays.push_back(&g);
  if (arrays.empty()) return;
  SharedAddresses r(m);
  for (GlobalVariable* g : arrays)
    if (!r.redirect(*g, 0))
      m.getContext().emitError("extern __shared__ array '" + demangled(g->getName()) +
                               "' is used outside a function (in a constant initializer); only kernels and "
                               "device functions can use dynamic shared memory");
}

}  // namespace vekpass
