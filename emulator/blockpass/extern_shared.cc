// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// `extern __shared__ T name[]` declares an external thread-local array of
// unknown bound that nothing defines: every use becomes the running
// work-item's dynamic shared memory, so all such arrays start at the same
// address, as on a GPU. Runs on the whole module before kernels are looked
// at, for the fiber path and the block functions alike.
#include <map>

#include "block_pass.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"

using namespace llvm;

namespace vekpass {

namespace {

bool isExternShared(const GlobalVariable& g) {
  const auto* a = dyn_cast<ArrayType>(g.getValueType());
  return g.isDeclaration() && g.isThreadLocal() && a && a->getNumElements() == 0;
}

class Rewriter {
 public:
  explicit Rewriter(Module& m) : m_(m), rt_(m) {}

  // False when a use is no instruction (a constant initializer).
  bool rewrite(GlobalVariable& g) {
    while (!g.use_empty()) {
      Use& u = *g.use_begin();
      if (auto* ce = dyn_cast<ConstantExpr>(u.getUser())) {
        if (!expand(*ce)) return false;
      } else if (auto* i = dyn_cast<Instruction>(u.getUser())) {
        u.set(pointerFor(*i->getFunction(), g.getType()));
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  // Turns the uses of a constant expression into instructions.
  bool expand(ConstantExpr& ce) {
    while (!ce.use_empty()) {
      Use& u = *ce.use_begin();
      if (auto* inner = dyn_cast<ConstantExpr>(u.getUser())) {
        if (!expand(*inner)) return false;
        continue;
      }
      auto* user = dyn_cast<Instruction>(u.getUser());
      if (!user) return false;
      Instruction* at = user;
      if (auto* phi = dyn_cast<PHINode>(user)) at = phi->getIncomingBlock(u)->getTerminator();
      Instruction* copy = ce.getAsInstruction();
      copy->insertBefore(at);
      u.set(copy);
    }
    ce.destroyConstant();
    return true;
  }

  // The work-item's dynamic shared memory, read once at the function's entry.
  Value* pointerFor(Function& f, Type* type) {
    Value*& base = bases_[&f];
    if (!base) {
      IRBuilder<> b(&*f.getEntryBlock().getFirstInsertionPt());
      LLVMContext& c = m_.getContext();
      CallInst* wi = b.CreateCall(rt_.itemPointer(m_), {}, "vek.wi");
      wi->setDoesNotAccessMemory();
      wi->setDoesNotThrow();
      Value* at = b.CreateConstInBoundsGEP1_64(
          Type::getInt8Ty(c), b.CreatePointerCast(wi, Type::getInt8PtrTy(c)), abi::kDynamicShared);
      Type* slot = Type::getInt8PtrTy(c);
      base = b.CreateLoad(slot, b.CreatePointerCast(at, slot->getPointerTo()), "vek.dynamic.shared");
    }
    if (base->getType() == type) return base;
    auto* load = cast<Instruction>(base);
    return CastInst::CreatePointerCast(base, type, "", load->getNextNode());
  }

  Module& m_;
  Runtime rt_;
  std::map<Function*, Value*> bases_;
};

}  // namespace

void rewriteExternShared(Module& m) {
  std::vector<GlobalVariable*> arrays;
  for (GlobalVariable& g : m.globals())
    if (isExternShared(g)) arrays.push_back(&g);
  if (arrays.empty()) return;
  Rewriter r(m);
  for (GlobalVariable* g : arrays)
    if (!r.rewrite(*g))
      m.getContext().emitError("extern __shared__ array '" + demangled(g->getName()) +
                               "' is used outside a function (in a constant initializer); only kernels and "
                               "device functions can use dynamic shared memory");
}

}  // namespace vekpass
