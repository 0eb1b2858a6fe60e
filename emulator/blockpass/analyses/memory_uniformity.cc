// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Writes are found by following every use of a variable's address through
// the module; an address that goes anywhere else (a call, memory, a phi)
// makes the variable unknown, and its loads stay per item.
#include "analyses/memory_uniformity.h"

#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Operator.h"

using namespace llvm;

namespace vekpass {

namespace {

// UBSan's recoverable reports read their own data and write no variable of
// the program: a kernel built with them keeps its proofs.
bool isSanitizerReport(const CallBase& call) {
  const Function* callee = call.getCalledFunction();
  return callee && callee->getName().startswith("__ubsan_handle_");
}

// vekcc's registration passes a device variable's address to the runtime,
// which writes it only between launches.
bool isRegistration(const CallBase& call) {
  const Function* callee = call.getCalledFunction();
  return callee && callee->getName() == "__vekRegisterVar";
}

bool inCompilerUsed(const User* u) {
  if (!isa<ConstantArray>(u)) return false;
  for (const User* list : u->users()) {
    const auto* g = dyn_cast<GlobalVariable>(list);
    if (!g || g->getName() != "llvm.compiler.used") return false;
  }
  return true;
}

// Another kernel's block function: a copy of that kernel, which is still
// in the module and says what it writes. Its own code (an address kept in
// scratch across a barrier) would make every variable it reads unknown.
bool inOtherBlockFunction(const User* u, const Function& self) {
  const auto* i = dyn_cast<Instruction>(u);
  return i && i->getFunction() != &self && i->getFunction()->getName().endswith(".vek.block");
}

// The kernel a block function was made from: its fiber form, which never
// runs in a block beside the block function.
const Function* fiberFormOf(const Function& self) {
  StringRef name = self.getName();
  if (!name.consume_back(".vek.block")) return nullptr;
  return self.getParent()->getFunction(name);
}

bool inFunction(const User* u, const Function* f) {
  const auto* i = dyn_cast<Instruction>(u);
  return f && i && i->getFunction() == f;
}

// Follows the uses of an address; false when one is not understood. Uses
// in `skip` are left out.
bool collectWrites(const Value* p, const Function& self, const Function* skip,
                   std::vector<const Instruction*>& writes, unsigned depth = 0) {
  if (depth > 16) return false;
  for (const Use& u : p->uses()) {
    const User* user = u.getUser();
    if (inOtherBlockFunction(user, self) || inFunction(user, skip)) continue;
    // A constant expression no code uses (the clean-up leaves them behind).
    if (isa<ConstantExpr>(user) && user->use_empty()) continue;
    if (isa<GEPOperator>(user) || isa<BitCastOperator>(user) || isa<AddrSpaceCastOperator>(user)) {
      if (!collectWrites(user, self, skip, writes, depth + 1)) return false;
    } else if (isa<LoadInst>(user)) {
      continue;
    } else if (const auto* store = dyn_cast<StoreInst>(user)) {
      if (u.getOperandNo() != StoreInst::getPointerOperandIndex()) return false;  // the address is stored
      writes.push_back(store);
    } else if (isa<AtomicRMWInst>(user) || isa<AtomicCmpXchgInst>(user)) {
      writes.push_back(cast<Instruction>(user));
    } else if (const auto* mi = dyn_cast<MemIntrinsic>(user)) {
      if (mi->getRawDest() == p) writes.push_back(mi);
    } else if (const auto* ii = dyn_cast<IntrinsicInst>(user)) {
      if (!isa<DbgInfoIntrinsic>(ii) && !ii->isLifetimeStartOrEnd()) return false;
    } else if (const auto* call = dyn_cast<CallBase>(user)) {
      if (!isRegistration(*call)) return false;
    } else if (inCompilerUsed(user)) {
      // The shared frame's layout keeps __shared__ variables listed there.
      continue;
    } else if (isa<Constant>(user) && !isa<GlobalValue>(user)) {
      // Other constant expressions (an initialiser holding the address).
      return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

MemoryUniformity::MemoryUniformity(Function& f, const std::vector<Instruction*>& barriers) : f_(f) {
  for (unsigned k = 0; k < barriers.size(); ++k) barrierIndex_[barriers[k]] = k + 1;
  for (BasicBlock& b : f)
    for (Instruction& i : b)
      if (const auto* call = dyn_cast<CallBase>(&i))
        if (!isa<IntrinsicInst>(call) && !call->onlyReadsMemory() && !barrierIndex_.count(call) &&
            !isSanitizerReport(*call))
          callsOut_ = true;
  // Which region starts reach each block without crossing a barrier.
  const unsigned width = barriers.size() + 1;
  for (BasicBlock& b : f) in_[&b] = SmallBitVector(width);
  in_[&f.getEntryBlock()].set(0);
  bool changed = true;
  while (changed) {
    changed = false;
    for (BasicBlock& b : f) {
      SmallBitVector out = in_[&b];
      for (Instruction& i : b) {
        auto at = barrierIndex_.find(&i);
        if (at == barrierIndex_.end()) continue;
        out = SmallBitVector(width);
        out.set(at->second);
      }
      for (BasicBlock* s : successors(&b)) {
        SmallBitVector& sIn = in_[s];
        SmallBitVector merged = sIn;
        merged |= out;
        if (merged != sIn) {
          sIn = merged;
          changed = true;
        }
      }
    }
  }
}

SmallBitVector MemoryUniformity::regionsOf(const Instruction& i) {
  const BasicBlock* b = i.getParent();
  SmallBitVector r = in_[b];
  for (const Instruction& j : *b) {
    if (&j == &i) break;
    auto at = barrierIndex_.find(&j);
    if (at == barrierIndex_.end()) continue;
    r = SmallBitVector(r.size());
    r.set(at->second);
  }
  return r;
}

const MemoryUniformity::Facts& MemoryUniformity::factsOf(const GlobalVariable& g) {
  auto it = facts_.find(&g);
  if (it != facts_.end()) return it->second;
  Facts facts;
  // A __shared__ variable is the block's own: only code of this launch's
  // form of the kernel can touch it.
  facts.known = collectWrites(&g, f_, g.isThreadLocal() ? fiberFormOf(f_) : nullptr, facts.writes);
  return facts_[&g] = facts;
}

bool MemoryUniformity::sameForAll(const LoadInst& load) {
  if (load.isVolatile() || load.isAtomic()) return false;
  const auto* g = dyn_cast<GlobalVariable>(getUnderlyingObject(load.getPointerOperand()));
  if (!g || g->isDeclaration()) return false;
  const Facts& facts = factsOf(*g);
  if (!facts.known) return false;
  if (!g->isThreadLocal()) return facts.writes.empty();
  // __shared__: none of this kernel's writes may run in the load's region,
  // and no code the pass cannot see may write the variable by name.
  if (!g->hasLocalLinkage() && callsOut_) return false;
  const SmallBitVector mine = regionsOf(load);
  for (const Instruction* w : facts.writes) {
    if (w->getFunction() != &f_) {
      if (callsOut_) return false;  // that function may be what this kernel calls
      continue;
    }
    if (regionsOf(*w).anyCommon(mine)) return false;
  }
  return true;
}

}  // namespace vekpass
