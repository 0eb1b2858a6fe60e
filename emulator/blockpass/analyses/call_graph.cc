// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Which functions may reach a barrier, and which are recursive.
#include "analyses/call_graph.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SCCIterator.h"
#include "llvm/Analysis/CallGraph.h"
#include "llvm/IR/InstIterator.h"

using namespace llvm;

namespace vekpass {

ModuleFacts::ModuleFacts(Module& m, const Runtime& rt) {
  // Callers of the barrier, transitively, through direct calls.
  DenseMap<const Function*, SmallVector<const Function*, 4>> callers;
  SmallVector<const Function*, 16> work;
  for (Function& f : m) {
    for (Instruction& i : instructions(f)) {
      const auto* call = dyn_cast<CallBase>(&i);
      if (!call) continue;
      const auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
      if (!callee) continue;
      if (rt.isBarrier(i)) {
        if (reachesBarrier.insert(&f).second) work.push_back(&f);
      } else {
        callers[callee].push_back(&f);
      }
    }
  }
  while (!work.empty()) {
    const Function* f = work.pop_back_val();
    for (const Function* caller : callers[f])
      if (reachesBarrier.insert(caller).second) work.push_back(caller);
  }
  CallGraph cg(m);
  for (auto scc = scc_begin(&cg); !scc.isAtEnd(); ++scc) {
    const std::vector<CallGraphNode*>& nodes = *scc;
    if (nodes.size() == 1 && !scc.hasCycle()) continue;
    for (CallGraphNode* n : nodes)
      if (n->getFunction()) recursive.insert(n->getFunction());
  }
}

}  // namespace vekpass
