// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What item loops cannot express, found in the canonical clone. Each answer
// is the reason the kernel stays on fibers, with the source line if known.
#include "analyses/legality.h"

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

bool isWarpPrimitive(const Function& f) {
  return f.getName().startswith("__vek_warp_");
}

// The warp primitive `f` may call, through direct calls, or null.
const Function* warpPrimitiveReached(const Function* f, DenseMap<const Function*, const Function*>& seen) {
  // The null entry goes in before the callees are walked, so a cycle of calls ends at its second
  // visit instead of recursing without end.
  auto [it, fresh] = seen.try_emplace(f, nullptr);
  if (!fresh) return it->second;
  if (isWarpPrimitive(*f)) return seen[f] = f;
  // A declaration has no instructions, so it falls through to null.
  for (const Instruction& i : instructions(*f)) {
    const auto* call = dyn_cast<CallBase>(&i);
    if (!call) continue;
    const auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
    if (!callee) continue;
    // Stored through seen[f], not `it`: the recursive call may have grown the map, which
    // invalidates DenseMap iterators.
    if (const Function* w = warpPrimitiveReached(callee, seen)) return seen[f] = w;
  }
  return nullptr;
}

}  // namespace

std::string whereCalled(const Instruction& i) {
  const DILocation* loc = i.getDebugLoc().get();
  // Steps outwards from the innermost inlined frame while it lies in a header; the outermost frame
  // is kept even if it is a header too.
  while (loc && loc->getInlinedAt() &&
         (loc->getFilename().contains("vek/detail/") || loc->getFilename().endswith("vek_runtime.h")))
    loc = loc->getInlinedAt();
  if (!loc || loc->getLine() == 0) return "";
  std::string file = loc->getFilename().str();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return " at " + file + ":" + std::to_string(loc->getLine());
}

std::string structuralProblem(Function& f, const ModuleFacts& facts, const Runtime& rt) {
  const Instruction* barrier = nullptr;
  const Instruction* exception = nullptr;
  DenseMap<const Function*, const Function*> warpSeen;
  for (Instruction& i : instructions(f)) {
    // A barrier or exception handling alone is acceptable, so the first of each is only remembered
    // and the pair is judged after the loop.
    if (rt.isBarrier(i) && !barrier) barrier = &i;
    if (isa<InvokeInst>(i) || isa<LandingPadInst>(i) || isa<ResumeInst>(i) || i.isEHPad()) {
      if (!exception) exception = &i;
    }
    if (isa<IndirectBrInst>(i) || isa<CallBrInst>(i))
      return "unsupported control flow (indirect branch or asm goto)" + where(&i);
    if (auto* a = dyn_cast<AllocaInst>(&i)) {
      // LLVM calls an alloca static only in the entry block with a constant size, so a fixed-size
      // one in a later block is refused here too.
      if (!a->isStaticAlloca()) return "dynamic alloca (variable-length array or alloca())" + where(&i);
      if (a->getAlign().value() > 64) return "private variable aligned to more than 64 bytes" + where(&i);
    }
    auto* call = dyn_cast<CallBase>(&i);
    if (!call) continue;
    // Must precede the callee test: inline asm has no Function behind it and would be reported as
    // an indirect call.
    if (call->isInlineAsm()) continue;
    if (call->hasFnAttr(Attribute::ReturnsTwice)) return "setjmp-like call" + where(&i);
    const auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
    if (!callee) return "indirect call" + where(&i);
    // Tested before recursion and barriers, so a callee that fits several reasons is reported by
    // its warp primitive.
    if (const Function* w = warpPrimitiveReached(callee, warpSeen))
      return "warp primitive (" + w->getName().str() + ")" + whereCalled(i);
    if (facts.recursive.count(callee)) return "recursion (" + demangled(callee->getName()) + ")" + where(&i);
    if (!rt.isBarrier(i) && facts.reachesBarrier.count(callee))
      return "barrier in a function that cannot be inlined (" + demangled(callee->getName()) + ")" +
             where(&i);
  }
  if (barrier && exception)
    return "exception handling (a try block or a destructor on an unwind path) in a kernel with barriers" +
           where(exception);
  return "";
}

}  // namespace vekpass
