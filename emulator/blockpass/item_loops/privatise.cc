// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Storage for what lives across a barrier, once the item loops exist. A
// value whose uses a barrier now separates from its definition is either
// recomputed where it is used (cheap, pure), kept in one block-wide scalar
// (uniform), or kept per item in scratch (one array per value, indexed by
// the item, so item loops stay simple). Private variables of a kernel with
// barriers live per item in scratch too; without barriers the items, run one
// after another, share them.
#include <functional>

#include "item_loops/item_loop_stages.h"
#include "item_loops/item_nests.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "marks.h"
#include "reasons.h"

using namespace llvm;

namespace vekpass {

namespace {

void dropLifetimeAndDeclares(AllocaInst* a) {
  SmallVector<DbgVariableIntrinsic*, 2> dbg;
  findDbgUsers(dbg, a);
  for (DbgVariableIntrinsic* d : dbg) d->eraseFromParent();
  SmallVector<Instruction*, 4> dead;
  std::function<void(Value*)> walk = [&](Value* v) {
    for (User* u : v->users()) {
      if (auto* ii = dyn_cast<IntrinsicInst>(u)) {
        if (ii->isLifetimeStartOrEnd()) dead.push_back(ii);
      } else if (isa<BitCastInst>(u)) {
        walk(u);
      }
    }
  };
  walk(a);
  for (Instruction* i : dead) i->eraseFromParent();
}

// Where an instruction of the kernel runs: in which nest, or once per block
// (-1) between nests.
using NestOf = DenseMap<BasicBlock*, int>;

// Values every item has at hand anywhere: constants, arguments, the block's
// fields, its own tid and item index (those of the nest it runs in), and
// with a loop per region, the uniform code between the nests.
bool atHand(Instruction* i, const DenseSet<BasicBlock*>& body, const NestOf& nestOf, bool perRegion) {
  if (!body.count(i->getParent())) return true;
  return perRegion && !nestOf.count(i->getParent());
}

// A pure, cheap expression of values at hand: recomputed where it is needed
// instead of being kept per item across a barrier.
bool rematerialisable(Value* v, const DenseSet<BasicBlock*>& body, const NestOf& nestOf, bool perRegion,
                      unsigned& budget) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || atHand(i, body, nestOf, perRegion)) return true;
  if (budget == 0) return false;
  --budget;
  if (!isa<BinaryOperator>(i) && !isa<CastInst>(i) && !isa<GetElementPtrInst>(i) && !isa<CmpInst>(i) &&
      !isa<SelectInst>(i) && !isa<UnaryOperator>(i))
    return false;
  if (i->mayHaveSideEffects() || i->mayReadFromMemory()) return false;
  for (Value* op : i->operands())
    if (!rematerialisable(op, body, nestOf, perRegion, budget)) return false;
  return true;
}

// The tid or item index of the nest `use` runs in, for that of another nest.
Value* sameRoleIn(Value* v, const ItemNest* nest) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || !nest) return v;
  const StringRef role = marks::role(*i);
  if (role == marks::kRoleTidX) return nest->x;
  if (role == marks::kRoleTidY) return nest->y;
  if (role == marks::kRoleTidZ) return nest->z;
  if (role == marks::kRoleItem) return nest->item;
  return v;
}

Value* rematerialise(Value* v, Instruction* before, const DenseSet<BasicBlock*>& body, const NestOf& nestOf,
                     bool perRegion, const ItemNest* nest, DenseMap<Value*, Value*>& made) {
  auto* i = dyn_cast<Instruction>(v);
  if (!i || atHand(i, body, nestOf, perRegion)) return sameRoleIn(v, nest);
  if (Value* done = made.lookup(i)) return done;
  Instruction* c = i->clone();
  for (unsigned k = 0; k < c->getNumOperands(); ++k)
    c->setOperand(k, rematerialise(c->getOperand(k), before, body, nestOf, perRegion, nest, made));
  c->insertBefore(before);
  c->setDebugLoc(before->getDebugLoc());
  made[i] = c;
  return c;
}

// Where a use reads its value: before the user, or for a phi at the end of
// the incoming block.
Instruction* readPoint(Use& use) {
  auto* user = cast<Instruction>(use.getUser());
  if (auto* phi = dyn_cast<PHINode>(user)) return phi->getIncomingBlock(use)->getTerminator();
  return user;
}

// A phi may list one predecessor several times (a switch whose cases share
// a target); every entry for that block must get the same value.
class EdgeValues {
 public:
  Value* lookup(const Use& use) const {
    const auto* phi = dyn_cast<PHINode>(use.getUser());
    return phi ? values_.lookup({phi, phi->getIncomingBlock(use)}) : nullptr;
  }
  void add(const Use& use) {
    if (const auto* phi = dyn_cast<PHINode>(use.getUser()))
      values_[{phi, phi->getIncomingBlock(use)}] = use.get();
  }

 private:
  DenseMap<std::pair<const PHINode*, const BasicBlock*>, Value*> values_;
};

// A value defined in one region and used in another. A uniform one is a
// block-wide scalar: stores go to `cur`, reloads read `snap`, the value `cur`
// had when the region began (items run a region one after another, so a
// later item must not see what an earlier one stored in the same region).
// That holds only when no item reloads the value after storing it in the
// same region; such values are kept per item instead.
struct Demoted {
  Instruction* def;
  bool scalar;
  std::vector<Use*> uses;
  bool remat = false;
  Value* cur = nullptr;
  Value* snap = nullptr;  // per item: the array in scratch
};

std::vector<Demoted> valuesAcrossBarriers(Function& f, const std::vector<BasicBlock*>& body) {
  std::vector<Demoted> demoted;
  DominatorTree dt(f);
  DenseSet<BasicBlock*> inBody(body.begin(), body.end());
  for (BasicBlock* bb : body) {
    if (!dt.isReachableFromEntry(bb)) continue;
    for (Instruction& i : *bb) {
      if (isa<AllocaInst>(i)) continue;
      Demoted d{&i, !marks::divergent(i), {}};
      for (Use& use : i.uses()) {
        auto* user = cast<Instruction>(use.getUser());
        if (!dt.isReachableFromEntry(user->getParent())) continue;
        if (!dt.dominates(&i, use)) d.uses.push_back(&use);
      }
      if (d.uses.empty()) continue;
      if (d.scalar) {
        // Blocks an item may reach from the definition without a barrier.
        DenseSet<BasicBlock*> reach;
        SmallVector<BasicBlock*, 16> work(succ_begin(bb), succ_end(bb));
        while (!work.empty()) {
          BasicBlock* s = work.pop_back_val();
          if (!inBody.count(s) || !reach.insert(s).second) continue;
          for (BasicBlock* nb : successors(s)) work.push_back(nb);
        }
        for (Use* use : d.uses)
          if (reach.count(readPoint(*use)->getParent())) d.scalar = false;
      }
      unsigned budget = 12;
      if (!d.scalar && rematerialisable(&i, inBody, NestOf(), false, budget)) d.remat = true;
      demoted.push_back(std::move(d));
    }
  }
  return demoted;
}

// The same with a loop per region: a value needs storage where it is used
// in another nest, or between nests, or where it no longer dominates the
// use. A uniform value that dominates its use needs none (the last item
// leaves every item's value); the others live in a block-wide slot, or per
// item when they differ.
std::string valuesAcrossNests(Function& f, const std::vector<BasicBlock*>& body, const NestOf& nestOf,
                              std::vector<Demoted>& demoted) {
  DominatorTree dt(f);
  DenseSet<BasicBlock*> inBody(body.begin(), body.end());
  for (BasicBlock* bb : body) {
    if (!dt.isReachableFromEntry(bb)) continue;
    const auto k = nestOf.find(bb);
    const int defNest = k == nestOf.end() ? -1 : k->second;
    for (Instruction& i : *bb) {
      if (isa<AllocaInst>(i)) continue;
      Demoted d{&i, !marks::divergent(i), {}};
      for (Use& use : i.uses()) {
        auto* user = cast<Instruction>(use.getUser());
        if (!dt.isReachableFromEntry(user->getParent())) continue;
        BasicBlock* at = readPoint(use)->getParent();
        if (marks::inSkeleton(*at) && !inBody.count(at)) {
          if (d.scalar) continue;  // a value the nest hands on, the last item's
          return "internal: a per-item value leaves its item loop" + where(&i);
        }
        const auto j = nestOf.find(at);
        const int useNest = j == nestOf.end() ? -1 : j->second;
        const bool dominated = dt.dominates(&i, use);
        if (dominated && (d.scalar || (defNest >= 0 && useNest == defNest))) continue;
        if (!d.scalar && useNest < 0)
          return "internal: a per-item value is used between item loops" + where(&i);
        d.uses.push_back(&use);
      }
      if (d.uses.empty()) continue;
      unsigned budget = 12;
      if (!d.scalar && rematerialisable(&i, inBody, nestOf, true, budget)) d.remat = true;
      demoted.push_back(std::move(d));
    }
  }
  return "";
}

}  // namespace

std::string privatise(Function& f, Runtime& rt) {
  Module& m = *f.getParent();
  LLVMContext& c = f.getContext();
  const DataLayout& dl = m.getDataLayout();
  Type* i8 = Type::getInt8Ty(c);
  Type* i64 = Type::getInt64Ty(c);
  const DebugLoc at0 = line0(f);
  Instruction* n = marks::find(f, marks::kRoleItems);
  const std::vector<ItemNest> nests = itemNests(f);
  if (!n || nests.empty()) return "internal: no item loops to privatise for (vek-loops has not run)";
  auto* state = dyn_cast_or_null<PHINode>(marks::find(f, marks::kRoleState));
  BasicBlock* phase = state ? state->getParent() : nullptr;
  const bool perRegion = marks::find(f, marks::kRoleRegion) != nullptr;
  const bool cuts = phase != nullptr || perRegion;
  NestOf nestOf;
  for (size_t k = 0; k < nests.size(); ++k)
    for (BasicBlock* bb : nests[k].blocks) nestOf[bb] = static_cast<int>(k);
  // The nest a use runs in (a phi's, that of its incoming block).
  auto nestOfUse = [&](Use& use) -> const ItemNest* {
    const auto k = nestOf.find(readPoint(use)->getParent());
    return k == nestOf.end() ? nullptr : &nests[k->second];
  };
  BasicBlock* entry = &f.getEntryBlock();
  std::vector<BasicBlock*> body;
  for (BasicBlock& bb : f)
    if (!marks::inSkeleton(bb)) body.push_back(&bb);
  std::vector<AllocaInst*> allocas;
  for (BasicBlock* bb : body)
    for (Instruction& i : *bb)
      if (auto* a = dyn_cast<AllocaInst>(&i)) allocas.push_back(a);
  IRBuilder<> b(c);
  auto at = [&](Instruction* before) {
    b.SetInsertPoint(before);
    b.SetCurrentDebugLocation(at0);
  };

  uint64_t stride = 0;
  uint64_t maxAlign = 16;
  std::vector<uint64_t> allocaAt;
  if (!cuts) {
    Instruction* top = &*entry->begin();
    for (AllocaInst* a : allocas) a->moveBefore(top);
    allocas.clear();
  } else {
    for (AllocaInst* a : allocas) {
      const uint64_t align = a->getAlign().value();
      stride = alignTo(stride, align);
      allocaAt.push_back(stride);
      stride += *a->getAllocationSizeInBits(dl) / 8;
      maxAlign = std::max(maxAlign, align);
    }
    if (!allocas.empty()) stride = alignTo(std::max<uint64_t>(stride, 1), maxAlign);
    for (AllocaInst* a : allocas) dropLifetimeAndDeclares(a);
  }
  std::vector<Demoted> demoted;
  if (perRegion) {
    std::string why = valuesAcrossNests(f, body, nestOf, demoted);
    if (!why.empty()) return why;
  } else if (cuts) {
    demoted = valuesAcrossBarriers(f, body);
  }
  const DenseSet<BasicBlock*> bodySet(body.begin(), body.end());

  // Scratch: one array per per-item value, then the per-item variables.
  Value* allocBase = nullptr;
  {
    at(entry->getTerminator());
    Value* offset = ConstantInt::get(i64, 0);
    std::vector<Value*> offsets(demoted.size(), nullptr);
    bool any = false;
    for (size_t j = 0; j < demoted.size(); ++j) {
      if (demoted[j].scalar || demoted[j].remat) continue;
      const uint64_t size = dl.getTypeAllocSize(demoted[j].def->getType());
      offsets[j] = offset;
      Value* bytes = b.CreateMul(n, ConstantInt::get(i64, size));
      bytes =
          b.CreateAnd(b.CreateAdd(bytes, ConstantInt::get(i64, 63)), ConstantInt::get(i64, ~uint64_t(63)));
      offset = b.CreateAdd(offset, bytes);
      any = true;
    }
    Value* allocOffset = offset;
    if (stride) {
      offset = b.CreateAdd(offset, b.CreateMul(n, ConstantInt::get(i64, stride)));
      any = true;
    }
    Value* scratch = any ? b.CreateCall(rt.scratch(m), {offset}, "vek.scratch") : nullptr;
    for (size_t j = 0; j < demoted.size(); ++j) {
      Demoted& d = demoted[j];
      Type* t = d.def->getType();
      if (d.remat) continue;
      if (d.scalar) {
        IRBuilder<> e(entry, entry->begin());
        e.SetCurrentDebugLocation(at0);
        d.cur = e.CreateAlloca(t, nullptr, d.def->getName() + ".block");
        // Between nests every item's store is done before the next nest reads.
        d.snap = perRegion ? d.cur : e.CreateAlloca(t, nullptr, d.def->getName() + ".region");
      } else {
        d.snap = b.CreatePointerCast(b.CreateInBoundsGEP(i8, scratch, offsets[j]), t->getPointerTo(),
                                     d.def->getName() + ".items");
      }
    }
    if (stride) allocBase = b.CreateInBoundsGEP(i8, scratch, allocOffset, "vek.private");
  }

  if (!allocas.empty()) {
    // Each nest finds its item's variables at its own item index.
    for (const ItemNest& nest : nests) {
      at(nest.dispatch);
      Value* mine = b.CreateInBoundsGEP(i8, allocBase, b.CreateMul(nest.item, ConstantInt::get(i64, stride)),
                                        "vek.mine");
      for (size_t j = 0; j < allocas.size(); ++j) {
        AllocaInst* a = allocas[j];
        Value* p = b.CreatePointerCast(b.CreateConstInBoundsGEP1_64(i8, mine, allocaAt[j]), a->getType(),
                                       a->getName() + ".item");
        a->replaceUsesWithIf(p, [&](Use& use) { return nestOfUse(use) == &nest; });
      }
    }
    for (AllocaInst* a : allocas) {
      if (!a->use_empty()) return "internal: a private variable is used between item loops" + where(a);
      a->eraseFromParent();
    }
  }

  for (Demoted& d : demoted) {
    if (!d.remat) continue;
    EdgeValues edges;
    for (Use* use : d.uses) {
      if (Value* v = edges.lookup(*use)) {
        use->set(v);
        continue;
      }
      DenseMap<Value*, Value*> made;
      use->set(rematerialise(d.def, readPoint(*use), bodySet, nestOf, perRegion, nestOfUse(*use), made));
      edges.add(*use);
    }
  }
  for (Demoted& d : demoted) {
    if (d.remat) continue;
    Type* t = d.def->getType();
    const Align align = dl.getABITypeAlign(t);
    if (d.scalar && !perRegion) {
      at(phase->getTerminator());
      b.CreateAlignedStore(b.CreateAlignedLoad(t, d.cur, align), d.snap, align);
    }
    Instruction* after =
        isa<PHINode>(d.def) ? &*d.def->getParent()->getFirstInsertionPt() : d.def->getNextNode();
    at(after);
    const auto defNest = nestOf.find(d.def->getParent());
    if (!d.scalar && defNest == nestOf.end()) return "internal: a per-item value defined between item loops";
    b.CreateAlignedStore(
        d.def, d.scalar ? d.cur : b.CreateInBoundsGEP(t, d.snap, nests[defNest->second].item), align);
    EdgeValues edges;
    for (Use* use : d.uses) {
      if (Value* v = edges.lookup(*use)) {
        use->set(v);
        continue;
      }
      at(readPoint(*use));
      const ItemNest* in = nestOfUse(*use);
      if (!d.scalar && !in) return "internal: a per-item value is used between item loops";
      Value* slot = d.scalar ? d.snap : b.CreateInBoundsGEP(t, d.snap, in->item);
      use->set(b.CreateAlignedLoad(t, slot, align, d.def->getName() + ".reload"));
      edges.add(*use);
    }
  }

  // Debug values of a value that no longer dominates them describe nothing.
  if (cuts) {
    DominatorTree dt(f);
    for (BasicBlock& bb : f)
      for (Instruction& i : bb)
        if (auto* dv = dyn_cast<DbgValueInst>(&i))
          for (Value* v : dv->location_ops())
            if (auto* def = dyn_cast_or_null<Instruction>(v))
              if (!dt.dominates(def, dv)) {
                dv->setUndef();
                break;
              }
  }
  return "";
}

}  // namespace vekpass
