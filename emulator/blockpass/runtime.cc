// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The runtime functions block functions call, the module's call-graph
// facts, and how reasons name places and kernels.
#include "block_pass.h"
#include "llvm/ADT/SCCIterator.h"
#include "llvm/Analysis/CallGraph.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/InstIterator.h"

using namespace llvm;

namespace vekpass {

// Either pointer stays null when the module has no function of that name, and the methods below
// allow for that.
Runtime::Runtime(Module& m)
    : syncthreads(m.getFunction("__vek_syncthreads")), currentItem(m.getFunction("__vek_current_item")) {}

// Reuses the declaration found earlier, or adds one and remembers it, so later calls and the
// comparisons with `currentItem` see the same function.
FunctionCallee Runtime::itemPointer(Module& m) {
  if (currentItem) return FunctionCallee(currentItem->getFunctionType(), currentItem);
  LLVMContext& c = m.getContext();
  FunctionCallee f =
      m.getOrInsertFunction("__vek_current_item", FunctionType::get(Type::getInt8PtrTy(c), false));
  currentItem = dyn_cast<Function>(f.getCallee()->stripPointerCasts());
  if (currentItem) {
    // Without memory access or unwinding, repeated calls in a function can be merged or moved by
    // the optimiser.
    currentItem->setDoesNotAccessMemory();
    currentItem->setDoesNotThrow();
  }
  return f;
}

FunctionCallee Runtime::scratch(Module& m) {
  LLVMContext& c = m.getContext();
  FunctionCallee f = m.getOrInsertFunction(
      "__vek_block_scratch", FunctionType::get(Type::getInt8PtrTy(c), {Type::getInt64Ty(c)}, false));
  if (auto* fn = dyn_cast<Function>(f.getCallee())) fn->setReturnDoesNotAlias();
  return f;
}

FunctionCallee Runtime::diverged(Module& m) {
  FunctionCallee f = m.getOrInsertFunction("__vek_block_diverged",
                                           FunctionType::get(Type::getVoidTy(m.getContext()), false));
  if (auto* fn = dyn_cast<Function>(f.getCallee())) fn->setDoesNotReturn();
  return f;
}

// Casts are stripped so a call through a cast callee still matches; a module without the barrier
// function has no barriers.
bool Runtime::isBarrier(const Instruction& i) const {
  const auto* call = dyn_cast<CallBase>(&i);
  return call && syncthreads && call->getCalledOperand()->stripPointerCasts() == syncthreads;
}

// Two facts are gathered: `reachesBarrier` by walking back from the barrier's direct callers,
// `recursive` from the cycles of the call graph. If K calls g and g calls the barrier, g is seeded
// first and K follows through `callers[g]`.
ModuleFacts::ModuleFacts(Module& m, const Runtime& rt) {
  // Callers of the barrier, transitively, through direct calls.
  DenseMap<const Function*, SmallVector<const Function*, 4>> callers;
  SmallVector<const Function*, 16> work;
  for (Function& f : m) {
    for (Instruction& i : instructions(f)) {
      const auto* call = dyn_cast<CallBase>(&i);
      if (!call) continue;
      const auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
      // A call through a pointer names no callee, so a barrier reached only that way does not put
      // the caller in the set.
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
    // A component of one function counts as recursive only if that function calls itself.
    if (nodes.size() == 1 && !scc.hasCycle()) continue;
    for (CallGraphNode* n : nodes)
      if (n->getFunction()) recursive.insert(n->getFunction());
  }
}

std::string where(const Instruction* i) {
  if (!i) return "";
  const DebugLoc& dl = i->getDebugLoc();
  if (!dl || dl.getLine() == 0) return "";
  const DISubprogram* sp = i->getFunction() ? i->getFunction()->getSubprogram() : nullptr;
  if (!sp || !sp->getUnit() || sp->getUnit()->getEmissionKind() == DICompileUnit::NoDebug) return "";
  std::string file;
  if (auto* scope = dyn_cast_or_null<DIScope>(dl.getScope())) file = scope->getFilename().str();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return " at " + (file.empty() ? std::string("line ") : file + ":") + std::to_string(dl.getLine());
}

// Gives inserted code a valid scope without claiming a source line; `where` returns an empty
// string for it.
DebugLoc line0(Function& f) {
  if (DISubprogram* sp = f.getSubprogram()) return DILocation::get(f.getContext(), 0, 0, sp);
  return DebugLoc();
}

std::string demangled(StringRef name) {
  return demangle(name.str());
}

}  // namespace vekpass
