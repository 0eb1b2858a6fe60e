// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "shared_memory/shared_address.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"

using namespace llvm;

namespace vekpass {

bool SharedAddresses::redirect(GlobalVariable& g, int64_t offset) {
  while (!g.use_empty()) {
    Use& u = *g.use_begin();
    if (auto* ce = dyn_cast<ConstantExpr>(u.getUser())) {
      if (!expand(*ce)) return false;
    } else if (auto* i = dyn_cast<Instruction>(u.getUser())) {
      u.set(addressIn(*i->getFunction(), g.getType(), offset));
    } else {
      return false;
    }
  }
  return true;
}

// Turns the uses of a constant expression into instructions.
bool SharedAddresses::expand(ConstantExpr& ce) {
  // A list that was replaced may still hold the expression, unused.
  ce.removeDeadConstantUsers();
  // A phi that lists a block twice takes the same copy on both entries.
  std::map<std::pair<PHINode*, BasicBlock*>, Instruction*> onEdge;
  while (!ce.use_empty()) {
    Use& u = *ce.use_begin();
    if (auto* inner = dyn_cast<ConstantExpr>(u.getUser())) {
      if (!expand(*inner)) return false;
      continue;
    }
    auto* user = dyn_cast<Instruction>(u.getUser());
    if (!user) return false;
    Instruction* at = user;
    Instruction** same = nullptr;
    if (auto* phi = dyn_cast<PHINode>(user)) {
      at = phi->getIncomingBlock(u)->getTerminator();
      same = &onEdge[{phi, phi->getIncomingBlock(u)}];
      if (*same) {
        u.set(*same);
        continue;
      }
    }
    Instruction* copy = ce.getAsInstruction();
    copy->insertBefore(at);
    u.set(copy);
    if (same) *same = copy;
  }
  ce.destroyConstant();
  return true;
}

// Computed once per function and offset, at its entry: the pointer is the
// same for every work-item of the block, and no later pass has to hoist it.
Value* SharedAddresses::addressIn(Function& f, Type* type, int64_t offset) {
  LLVMContext& c = m_.getContext();
  Type* bytePtr = Type::getInt8PtrTy(c);
  Instruction*& base = bases_[&f];
  if (!base) {
    IRBuilder<> b(&*f.getEntryBlock().getFirstInsertionPt());
    CallInst* wi = b.CreateCall(rt_.itemPointer(m_), {}, "vek.wi");
    wi->setDoesNotAccessMemory();
    wi->setDoesNotThrow();
    Value* at = b.CreateConstInBoundsGEP1_64(Type::getInt8Ty(c), b.CreatePointerCast(wi, bytePtr),
                                             abi::kDynamicShared);
    base = b.CreateLoad(bytePtr, b.CreatePointerCast(at, bytePtr->getPointerTo()), "vek.dynamic.shared");
  }
  Value*& address = addresses_[{&f, offset}];
  if (!address) {
    IRBuilder<> b(base->getNextNode());
    address = offset ? b.CreateGEP(Type::getInt8Ty(c), base, b.getInt64(offset), "vek.shared") : base;
  }
  if (address->getType() == type) return address;
  // Right after the address, so it dominates every use in the function;
  // one per type, so that a phi's entries for one block agree.
  Value*& typed = casts_[{&f, offset, type}];
  if (!typed)
    typed = CastInst::CreatePointerCast(address, type, "", cast<Instruction>(address)->getNextNode());
  return typed;
}

}  // namespace vekpass
