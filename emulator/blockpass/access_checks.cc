// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Checked accesses: every load, store, atomic and memory intrinsic of
// device code is compared with the region it may touch. Runs at the end of
// the pipeline, on the optimised kernels, their block functions and the
// device functions they call (marked at the start, see markDeviceCode), so
// the checks neither hold back the optimiser nor count accesses it removes.
//
// A pointer's region comes from its underlying object: an alloca, a
// global or a by-value argument has a size the compiler knows; any other
// object (an argument, a loaded pointer) is asked of the runtime once, where
// it is defined (__vek_check_region). Each access then costs two compares
// against values in registers; one outside calls __vek_check_access, which
// looks the address up again before it ends the work-item. An access that
// runs through a counted loop with a constant stride, on every iteration, is
// checked once before the loop for the whole range it covers
// (ScalarEvolution), so a streaming loop carries no check at all.
#include <map>
#include <optional>

#include "block_pass.h"
#include "options.h"
#include "llvm/ADT/Triple.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/ScalarEvolutionExpressions.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/ScalarEvolutionExpander.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kDeviceAttr = "vek-device";

struct Access {
  Instruction* at;
  Value* ptr;
  Value* size;  // i64
  const char* kind;
};

// One loop's accesses through one pointer, checked before the loop: the
// bytes from `lo` on, `bytes` of them (both known in the preheader).
struct Hoisted {
  Access access;
  Value* object;
  Value* lo;
  Value* bytes;
  Instruction* at;  // the preheader's terminator
};

// [base, base + len) as i64 values; base null: the object's own address.
// `object` names an object the compiler knows, whose bounds are final.
struct Bounds {
  Value* base = nullptr;
  Value* len = nullptr;
  std::string object;
};

class Checker {
 public:
  Checker(Function& f, std::map<std::string, Constant*>& sites)
      : f_(f), m_(*f.getParent()), dl_(m_.getDataLayout()), sites_(sites),
        i64_(Type::getInt64Ty(f.getContext())) {
    LLVMContext& c = f.getContext();
    Type* ptr = Type::getInt8PtrTy(c);
    region_ = m_.getOrInsertFunction("__vek_check_region",
                                     FunctionType::get(StructType::get(i64_, i64_), {ptr}, false));
    access_ = m_.getOrInsertFunction("__vek_check_access",
                                     FunctionType::get(Type::getVoidTy(c), {ptr, i64_, ptr}, false));
    if (auto* fn = dyn_cast<Function>(region_.getCallee())) {
      fn->setDoesNotThrow();
      fn->addFnAttr(Attribute::WillReturn);
    }
    fail_ = m_.getOrInsertFunction("__vek_check_fail", FunctionType::get(Type::getVoidTy(c),
                                                                          {ptr, i64_, ptr, i64_, i64_, ptr}, false));
    for (FunctionCallee fc : {access_, fail_})
      if (auto* fn = dyn_cast<Function>(fc.getCallee())) {
        fn->setDoesNotThrow();
        fn->addFnAttr(Attribute::Cold);
      }
  }

  void run() {
    std::vector<Access> accesses;
    for (Instruction& i : instructions(f_)) collect(i, accesses);
    // Plans first, with the analyses of the unchanged function; the checks
    // then split blocks.
    std::vector<Hoisted> hoisted;
    std::vector<bool> covered(accesses.size(), false);
    if (!f_.hasOptNone()) {
      DominatorTree dt(f_);
      LoopInfo li(dt);
      TargetLibraryInfoImpl tlii(Triple(m_.getTargetTriple()));
      TargetLibraryInfo tli(tlii);
      AssumptionCache ac(f_);
      ScalarEvolution se(f_, tli, ac, dt, li);
      SCEVExpander ex(se, dl_, "vek.check");
      for (size_t i = 0; i < accesses.size(); ++i)
        if (std::optional<Hoisted> h = planHoist(accesses[i], dt, li, se, ex)) {
          hoisted.push_back(*h);
          covered[i] = true;
        }
    }
    for (const Hoisted& h : hoisted) emitRangeCheck(h);
    for (size_t i = 0; i < accesses.size(); ++i)
      if (!covered[i]) check(accesses[i]);
  }

 private:
  void collect(Instruction& i, std::vector<Access>& out) {
    auto add = [&](Value* ptr, Value* size, const char* kind) {
      if (ptr->getType()->getPointerAddressSpace() != 0) return;
      out.push_back({&i, ptr, size, kind});
    };
    auto sizeOf = [&](Type* t) -> Value* {
      const TypeSize s = dl_.getTypeStoreSize(t);
      if (s.isScalable()) return nullptr;
      return ConstantInt::get(i64_, s.getFixedSize());
    };
    if (auto* l = dyn_cast<LoadInst>(&i)) {
      if (Value* s = sizeOf(l->getType())) add(l->getPointerOperand(), s, "read");
    } else if (auto* st = dyn_cast<StoreInst>(&i)) {
      if (Value* s = sizeOf(st->getValueOperand()->getType())) add(st->getPointerOperand(), s, "write");
    } else if (auto* rmw = dyn_cast<AtomicRMWInst>(&i)) {
      if (Value* s = sizeOf(rmw->getValOperand()->getType())) add(rmw->getPointerOperand(), s, "atomic access");
    } else if (auto* cx = dyn_cast<AtomicCmpXchgInst>(&i)) {
      if (Value* s = sizeOf(cx->getNewValOperand()->getType())) add(cx->getPointerOperand(), s, "atomic access");
    } else if (auto* mi = dyn_cast<MemIntrinsic>(&i)) {
      IRBuilder<> b(&i);
      Value* len = b.CreateZExtOrTrunc(mi->getLength(), i64_);
      add(mi->getRawDest(), len, "write");
      if (auto* mt = dyn_cast<MemTransferInst>(mi)) add(mt->getRawSource(), len, "read");
    }
  }

  // The object's size when the compiler knows it.
  std::optional<uint64_t> knownSize(const Value* o) const {
    if (const auto* a = dyn_cast<AllocaInst>(o)) {
      if (Optional<TypeSize> s = a->getAllocationSizeInBits(dl_))
        if (!s->isScalable()) return s->getFixedSize() / 8;
      return std::nullopt;
    }
    if (const auto* g = dyn_cast<GlobalVariable>(o)) {
      // A definition the linker may replace could be larger.
      if (g->isDeclaration() || g->isInterposable() || !g->getValueType()->isSized()) return std::nullopt;
      return dl_.getTypeAllocSize(g->getValueType()).getFixedSize();
    }
    if (const auto* arg = dyn_cast<Argument>(o))
      if (Type* t = arg->getPointeeInMemoryValueType())
        if (t->isSized()) return dl_.getTypeAllocSize(t).getFixedSize();
    return std::nullopt;
  }

  // Memory that the runtime and the block pass own: the work-item state,
  // the block function's per-item storage, a caught exception.
  static bool trusted(const Value* o) {
    const auto* call = dyn_cast<CallBase>(o);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    if (!callee) return false;
    const StringRef n = callee->getName();
    return n == "__vek_current_item" || n == "__vek_block_scratch" || n == "__cxa_begin_catch" ||
           n == "__cxa_get_exception_ptr";
  }

  // The size of a block from a host allocation function that device code
  // called (malloc, new, a thrown exception's object), as an i64 after it.
  Value* allocatedSize(Value* o) {
    auto* call = dyn_cast<CallInst>(o);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    if (!callee) return nullptr;
    const StringRef n = callee->getName();
    int arg = -1;
    if (n == "malloc" || n == "_Znwm" || n == "_Znam" || n == "_ZnwmSt11align_val_t" ||
        n == "_ZnamSt11align_val_t" || n == "_ZnwmRKSt9nothrow_t" || n == "_ZnamRKSt9nothrow_t" ||
        n == "__cxa_allocate_exception")
      arg = 0;
    else if (n == "aligned_alloc" || n == "realloc")
      arg = 1;
    else if (n != "calloc")
      return nullptr;
    IRBuilder<> b(call->getNextNode());
    if (arg >= 0) return b.CreateZExtOrTrunc(call->getArgOperand(arg), i64_);
    return b.CreateMul(b.CreateZExtOrTrunc(call->getArgOperand(0), i64_),
                       b.CreateZExtOrTrunc(call->getArgOperand(1), i64_));
  }

  Bounds boundsOf(Value* o) {
    auto it = bounds_.find(o);
    if (it != bounds_.end()) return it->second;
    Bounds b;
    if (std::optional<uint64_t> s = knownSize(o)) {
      b.len = ConstantInt::get(i64_, *s);
      b.object = objectText(o, *s);
    } else if (Value* n = allocatedSize(o)) {
      b.len = n;
      b.object = "a block from " + demangled(cast<CallBase>(o)->getCalledFunction()->getName());
    } else if (!isa<ConstantPointerNull>(o)) {
      Instruction* at = nullptr;
      if (isa<Argument>(o) || isa<Constant>(o)) {
        at = &*f_.getEntryBlock().getFirstInsertionPt();
        while (isa<AllocaInst>(at)) at = at->getNextNode();
      } else if (auto* phi = dyn_cast<PHINode>(o)) {
        at = &*phi->getParent()->getFirstInsertionPt();
      } else if (auto* i = dyn_cast<Instruction>(o)) {
        if (!i->isTerminator() && !i->isEHPad()) at = i->getNextNode();
      }
      if (at) {
        IRBuilder<> ib(at);
        Value* r = ib.CreateCall(region_, {ib.CreatePointerCast(o, Type::getInt8PtrTy(f_.getContext()))});
        b.base = ib.CreateExtractValue(r, 0);
        b.len = ib.CreateExtractValue(r, 1);
      }
    }
    if (!b.len) {
      // Nothing to ask before the access: every access takes the slow path.
      b.base = ConstantInt::get(i64_, 0);
      b.len = ConstantInt::get(i64_, 0);
    }
    bounds_[o] = b;
    return b;
  }

  // What the report calls an object of known size.
  static std::string objectText(const Value* o, uint64_t size) {
    const std::string bytes = " (" + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
    std::string name = o->hasName() ? demangled(o->getName()) : std::string();
    if (const auto* g = dyn_cast<GlobalVariable>(o)) {
      if (g->isThreadLocal()) return "__shared__ variable " + name + bytes;
      return (g->isConstant() ? "constant " : "device variable ") + name + bytes;
    }
    if (isa<AllocaInst>(o)) return "a local variable of the work-item" + bytes;
    return "a by-value argument" + bytes;
  }

  Constant* text(const std::string& t, const char* name) {
    Constant*& g = sites_[t];
    if (!g) {
      IRBuilder<> b(m_.getContext());
      g = b.CreateGlobalString(t, name, 0, &m_);
    }
    return g;
  }

  Constant* site(const Access& a) { return text(std::string(a.kind) + where(a.at), "vek.check.site"); }

  // Loops whose every instruction passes control on: an access on every
  // iteration then runs on the last one too.
  bool straightLoop(const Loop* l) {
    auto it = straight_.find(l);
    if (it != straight_.end()) return it->second;
    bool ok = true;
    for (BasicBlock* bb : l->blocks())
      for (Instruction& i : *bb)
        if (!isGuaranteedToTransferExecutionToSuccessor(&i)) ok = false;
    straight_[l] = ok;
    return ok;
  }

  std::optional<Hoisted> planHoist(const Access& a, DominatorTree& dt, LoopInfo& li, ScalarEvolution& se,
                                   SCEVExpander& ex) {
    auto* size = dyn_cast<ConstantInt>(a.size);
    Loop* l = li.getLoopFor(a.at->getParent());
    if (!size || !l) return std::nullopt;
    BasicBlock* pre = l->getLoopPreheader();
    BasicBlock* latch = l->getLoopLatch();
    if (!pre || !latch || l->getExitingBlock() != latch || !dt.dominates(a.at->getParent(), latch)) return std::nullopt;
    Value* o = getUnderlyingObject(a.ptr, 0);
    if (trusted(o) || isa<ConstantPointerNull>(o) || !straightLoop(l)) return std::nullopt;
    const auto* ar = dyn_cast<SCEVAddRecExpr>(se.getSCEV(a.ptr));
    if (!ar || ar->getLoop() != l || !ar->isAffine()) return std::nullopt;
    const auto* step = dyn_cast<SCEVConstant>(ar->getStepRecurrence(se));
    const SCEV* btc = se.getBackedgeTakenCount(l);
    if (!step || isa<SCEVCouldNotCompute>(btc) || btc->getType()->getIntegerBitWidth() > 64) return std::nullopt;
    const int64_t stride = step->getAPInt().getSExtValue();
    const SCEV* last = ar->evaluateAtIteration(btc, se);
    const SCEV* low = stride >= 0 ? ar->getStart() : last;
    const SCEV* bytes = se.getAddExpr(
        se.getMulExpr(se.getTruncateOrZeroExtend(btc, i64_), se.getConstant(i64_, stride >= 0 ? stride : -stride)),
        se.getConstant(i64_, size->getZExtValue()));
    Instruction* at = pre->getTerminator();
    if (!isSafeToExpandAt(low, at, se) || !isSafeToExpandAt(bytes, at, se)) return std::nullopt;
    const Bounds bd = boundsOf(o);
    for (Value* v : {bd.base, bd.len})
      if (auto* i = dyn_cast_or_null<Instruction>(v))
        if (!dt.dominates(i, at)) return std::nullopt;
    if (auto* i = dyn_cast<Instruction>(o))
      if (!dt.dominates(i, at)) return std::nullopt;
    Value* lo = ex.expandCodeFor(low, low->getType(), at);
    Value* n = ex.expandCodeFor(bytes, i64_, at);
    return Hoisted{a, o, lo, n, at};
  }

  void emitRangeCheck(const Hoisted& h) {
    const Bounds bd = boundsOf(h.object);
    IRBuilder<> b(h.at);
    Value* addr = b.CreatePtrToInt(h.lo, i64_);
    Value* base = bd.base ? bd.base : b.CreatePtrToInt(h.object, i64_);
    Value* off = b.CreateSub(addr, base);
    Value* bad = b.CreateOr(b.CreateICmpUGE(off, bd.len), b.CreateICmpULT(b.CreateSub(bd.len, off), h.bytes));
    MDBuilder md(f_.getContext());
    Instruction* then = SplitBlockAndInsertIfThen(bad, h.at, false, md.createBranchWeights(1, 1 << 20));
    Access whole = h.access;
    whole.kind = whole.kind == std::string("read") ? "read by a loop" : whole.kind == std::string("write")
                                                                           ? "write by a loop"
                                                                           : "atomic access by a loop";
    slowPath(then, whole, h.lo, h.bytes, base, bd);
  }

  // For accesses of a constant size: the number of offsets at which one
  // fits (0 when none does), computed once where the bounds are known, so
  // that each access needs one compare.
  Value* limitFor(Value* o, const Bounds& bd, Value* size) {
    auto* s = dyn_cast<ConstantInt>(size);
    if (!s) return nullptr;
    Value*& lim = limits_[{o, s->getZExtValue()}];
    if (lim) return lim;
    auto* at = dyn_cast<Instruction>(bd.len);
    IRBuilder<> b(at ? at->getNextNode() : &*f_.getEntryBlock().getFirstInsertionPt());
    lim = b.CreateSelect(b.CreateICmpUGE(bd.len, s), b.CreateAdd(b.CreateSub(bd.len, s), ConstantInt::get(i64_, 1)),
                         ConstantInt::get(i64_, 0));
    return lim;
  }

  void check(const Access& a) {
    Value* o = getUnderlyingObject(a.ptr, 0);
    if (trusted(o)) return;
    // In bounds at a constant offset: nothing to check at run time.
    if (auto* size = dyn_cast<ConstantInt>(a.size)) {
      APInt off(dl_.getIndexTypeSizeInBits(a.ptr->getType()), 0);
      const Value* base = a.ptr->stripAndAccumulateConstantOffsets(dl_, off, true);
      if (std::optional<uint64_t> s = knownSize(base))
        if (!off.isNegative() && off.getZExtValue() <= *s && size->getZExtValue() <= *s - off.getZExtValue())
          return;
    }
    const Bounds bd = boundsOf(o);
    IRBuilder<> b(a.at);
    Value* addr = b.CreatePtrToInt(a.ptr, i64_);
    Value* base = bd.base ? bd.base : b.CreatePtrToInt(o, i64_);
    Value* off = b.CreateSub(addr, base);
    Value* bad;
    if (Value* lim = limitFor(o, bd, a.size)) {
      bad = b.CreateICmpUGE(off, lim);
    } else {
      Value* outside = b.CreateICmpUGE(off, bd.len);
      Value* tooLong = b.CreateICmpULT(b.CreateSub(bd.len, off), a.size);
      bad = b.CreateOr(outside, tooLong);
    }
    MDBuilder md(f_.getContext());
    Instruction* then = SplitBlockAndInsertIfThen(bad, a.at, false, md.createBranchWeights(1, 1 << 20));
    slowPath(then, a, a.ptr, a.size, base, bd);
  }

  void slowPath(Instruction* then, const Access& a, Value* at, Value* size, Value* base, const Bounds& bd) {
    IRBuilder<> tb(then);
    Type* ptr = Type::getInt8PtrTy(f_.getContext());
    Value* p = tb.CreatePointerCast(at, ptr);
    Value* where = tb.CreatePointerCast(site(a), ptr);
    // An object the compiler knows ends where it says; a region the
    // runtime gave may have a neighbour the access lies in.
    if (!bd.object.empty())
      tb.CreateCall(fail_, {p, size, where, base, bd.len,
                            tb.CreatePointerCast(text(bd.object, "vek.check.object"), ptr)});
    else
      tb.CreateCall(access_, {p, size, where});
  }

  Function& f_;
  Module& m_;
  const DataLayout& dl_;
  std::map<std::string, Constant*>& sites_;
  IntegerType* i64_;
  FunctionCallee region_, access_, fail_;
  DenseMap<Value*, Bounds> bounds_;
  std::map<std::pair<Value*, uint64_t>, Value*> limits_;
  DenseMap<const Loop*, bool> straight_;
};

}  // namespace

bool checksWanted() {
  return !optNoCheck;
}

bool isDeviceCode(const Function& f) {
  return f.hasFnAttribute(kDeviceAttr);
}

void markDeviceCode(const std::vector<Function*>& roots) {
  std::vector<Function*> work;
  for (Function* f : roots) {
    if (f->isDeclaration()) continue;
    // Inlined into the loop that runs it, a kernel would lose its checks:
    // they are added after inlining, to the functions marked here.
    f->removeFnAttr(Attribute::AlwaysInline);
    f->addFnAttr(Attribute::NoInline);
    if (!f->hasFnAttribute(kDeviceAttr)) {
      f->addFnAttr(kDeviceAttr);
      work.push_back(f);
    }
  }
  while (!work.empty()) {
    Function* f = work.back();
    work.pop_back();
    for (Instruction& i : instructions(*f)) {
      auto* call = dyn_cast<CallBase>(&i);
      auto* callee = call ? dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts()) : nullptr;
      if (!callee || callee->isDeclaration() || callee->hasFnAttribute(kDeviceAttr)) continue;
      callee->addFnAttr(kDeviceAttr);
      work.push_back(callee);
    }
  }
}

bool addAccessChecks(Module& m) {
  std::map<std::string, Constant*> sites;
  bool changed = false;
  for (Function& f : m) {
    if (f.isDeclaration() || !isDeviceCode(f)) continue;
    Checker(f, sites).run();
    changed = true;
  }
  return changed;
}

}  // namespace vekpass
