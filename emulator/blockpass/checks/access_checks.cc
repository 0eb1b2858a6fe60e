// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Checked accesses: every load, store, atomic, memory intrinsic and masked
// vector access of device code is compared with the region it may touch.
// Runs at the end of the pipeline, on the optimised kernels, their block
// functions and the device functions they call (marked at the start, see
// markDeviceCode), so the checks neither hold back the optimiser nor count
// accesses it removes.
//
// A pointer's region comes from its underlying object: an alloca, a
// global or a by-value argument has a size the compiler knows; any other
// object (an argument, a loaded pointer) is asked of the runtime once, where
// it is defined (__vek_check_region). Each access then costs one compare
// against a value in a register; one outside calls __vek_check_access,
// which looks the address up again before it ends the work-item.
//
// A loop whose accesses' address ranges ScalarEvolution can bound before it
// runs (affine in counted loops, in a block function's x loops, in loops
// around them; narrow counters that do not wrap) is versioned: one check per
// region for the union of the loop's ranges, then the loop without those
// checks, or, when that check fails, its copy with a check per access, so
// the report names the exact access, address and work-item all the same.
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "checks/device_checks.h"
#include "checks/loop_versioning.h"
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
#include "llvm/Transforms/Utils/LoopSimplify.h"
#include "llvm/Transforms/Utils/ScalarEvolutionExpander.h"
#include "options.h"
#include "reasons.h"
#include "runtime_calls.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kDeviceAttr = "vek-device";

struct Access {
  Instruction* at;
  Value* ptr;   // a vector of pointers for a gather or scatter
  Value* size;  // i64; of one lane for masked accesses
  const char* kind;
  Value* mask = nullptr;  // <N x i1>: only the active lanes are accessed
  // Which operands of `at` ptr and mask are: a loop's versioning puts the
  // values it leaves behind through phis (LCSSA), so an access after it
  // may read another value than the one it was collected with.
  unsigned ptrOp = 0;
  int maskOp = -1;

  void refresh() {
    ptr = at->getOperand(ptrOp);
    if (maskOp >= 0) mask = at->getOperand(static_cast<unsigned>(maskOp));
  }
};

// The first operand of i that is v (an access's pointer or mask).
unsigned operandOf(const Instruction& i, const Value* v) {
  for (unsigned k = 0; k < i.getNumOperands(); ++k)
    if (i.getOperand(k) == v) return k;
  llvm_unreachable("an access's pointer or mask is an operand of its instruction");
}

// What must hold for an access's addresses to stay in [lo, hi + size)
// while a loop runs: x + bias <u limit, or (product) x * y <u limit
// without overflow.
struct Guard {
  const SCEV* x;
  const SCEV* y;  // null: a bound, not a product
  uint64_t bias;
  uint64_t limit;
};

// An access checked once before loop `loop` for every address it may touch
// there: [lo, hi + size), i64 SCEVs known in the preheader.
struct Plan {
  size_t access;
  Loop* loop;
  Value* object;
  const SCEV* lo;
  const SCEV* hi;
  uint64_t size;
  std::vector<Guard> guards;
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
      : f_(f),
        m_(*f.getParent()),
        dl_(m_.getDataLayout()),
        sites_(sites),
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
    fail_ = m_.getOrInsertFunction(
        "__vek_check_fail", FunctionType::get(Type::getVoidTy(c), {ptr, i64_, ptr, i64_, i64_, ptr}, false));
    for (FunctionCallee fc : {access_, fail_})
      if (auto* fn = dyn_cast<Function>(fc.getCallee())) {
        fn->setDoesNotThrow();
        fn->addFnAttr(Attribute::Cold);
      }
  }

  void run() {
    std::vector<Access> accesses;
    for (Instruction& i : instructions(f_)) collect(i, accesses);
    // 0: to check, 1: covered by a check before its loop, 2: in a loop's
    // copy that runs when such a check failed, so checked on its own.
    std::vector<char> state(accesses.size(), 0);
    for (int round = 0; !f_.hasOptNone() && round < kMaxVersions; ++round) {
      for (Access& a : accesses) a.refresh();
      DominatorTree dt(f_);
      LoopInfo li(dt);
      TargetLibraryInfoImpl tlii(Triple(m_.getTargetTriple()));
      TargetLibraryInfo tli(tlii);
      AssumptionCache ac(f_);
      ScalarEvolution se(f_, tli, ac, dt, li);
      // Preheaders, where the checks go, and dedicated exits.
      const std::vector<Loop*> tops(li.begin(), li.end());
      for (Loop* l : tops) simplifyLoop(l, &dt, &li, &se, &ac, nullptr, false);
      // Simplifying may replace a phi an access uses, and erase it.
      for (Access& a : accesses) a.refresh();
      std::vector<Plan> plans;
      for (size_t i = 0; i < accesses.size(); ++i)
        if (state[i] == 0)
          if (std::optional<Plan> p = planFor(i, accesses[i], dt, li, se)) plans.push_back(std::move(*p));
      if (plans.empty()) break;
      // The outermost loop first: its fast copy still holds the inner ones.
      Loop* v = plans.front().loop;
      for (const Plan& p : plans)
        if (p.loop->getLoopDepth() < v->getLoopDepth()) v = p.loop;
      std::vector<const Plan*> mine;
      for (const Plan& p : plans)
        if (p.loop == v) mine.push_back(&p);
      std::vector<size_t> inside;
      for (size_t i = 0; i < accesses.size(); ++i)
        if (v->contains(accesses[i].at->getParent())) inside.push_back(i);
      SCEVExpander ex(se, dl_, "vek.check");
      Value* slow = rangeChecks(mine, v->getLoopPreheader()->getTerminator(), se, ex);
      ValueToValueMapTy map;
      BasicBlock* pre = versionLoop(*v, dt, li, map);
      if (!pre) {
        for (const Plan* p : mine) state[p->access] = 2;
        continue;
      }
      cast<BranchInst>(pre->getTerminator())->setCondition(slow);
      MDBuilder md(f_.getContext());
      pre->getTerminator()->setMetadata(LLVMContext::MD_prof, md.createBranchWeights(1, 1 << 20));
      for (size_t i : inside) {
        const Access& a = accesses[i];
        auto mapped = [&](Value* x) {
          auto it = map.find(x);
          return it != map.end() ? static_cast<Value*>(it->second) : x;
        };
        accesses.push_back({cast<Instruction>(mapped(a.at)), mapped(a.ptr), mapped(a.size), a.kind,
                            a.mask ? mapped(a.mask) : nullptr, a.ptrOp, a.maskOp});
        state.push_back(2);
      }
      for (const Plan* p : mine) state[p->access] = 1;
    }
    for (size_t i = 0; i < accesses.size(); ++i)
      if (state[i] != 1) {
        accesses[i].refresh();
        check(accesses[i]);
      }
  }

 private:
  void collect(Instruction& i, std::vector<Access>& out) {
    auto add = [&](Value* ptr, Value* size, const char* kind) {
      if (ptr->getType()->getPointerAddressSpace() != 0) return;
      out.push_back({&i, ptr, size, kind, nullptr, operandOf(i, ptr)});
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
      if (Value* s = sizeOf(rmw->getValOperand()->getType()))
        add(rmw->getPointerOperand(), s, "atomic access");
    } else if (auto* cx = dyn_cast<AtomicCmpXchgInst>(&i)) {
      if (Value* s = sizeOf(cx->getNewValOperand()->getType()))
        add(cx->getPointerOperand(), s, "atomic access");
    } else if (auto* ii = dyn_cast<IntrinsicInst>(&i); ii && maskedOperands(*ii)) {
      const auto [ptr, mask, value] = *maskedOperands(*ii);
      auto* vt = dyn_cast<FixedVectorType>(value->getType());
      if (!vt || ptr->getType()->getScalarType()->getPointerAddressSpace() != 0) return;
      if (Value* s = sizeOf(vt->getElementType())) {
        const bool load = ii->getIntrinsicID() == Intrinsic::masked_load ||
                          ii->getIntrinsicID() == Intrinsic::masked_gather;
        out.push_back({&i, ptr, s, load ? "read" : "write", mask, operandOf(i, ptr),
                       static_cast<int>(operandOf(i, mask))});
      }
    } else if (auto* mi = dyn_cast<MemIntrinsic>(&i)) {
      IRBuilder<> b(&i);
      Value* len = b.CreateZExtOrTrunc(mi->getLength(), i64_);
      add(mi->getRawDest(), len, "write");
      if (auto* mt = dyn_cast<MemTransferInst>(mi)) add(mt->getRawSource(), len, "read");
    }
  }

  // Pointer (or vector of them), mask and value of a masked vector access.
  static std::optional<std::tuple<Value*, Value*, Value*>> maskedOperands(IntrinsicInst& ii) {
    switch (ii.getIntrinsicID()) {
      case Intrinsic::masked_load:
      case Intrinsic::masked_gather:
        return std::make_tuple(ii.getArgOperand(0), ii.getArgOperand(2), static_cast<Value*>(&ii));
      case Intrinsic::masked_store:
      case Intrinsic::masked_scatter:
        return std::make_tuple(ii.getArgOperand(1), ii.getArgOperand(3), ii.getArgOperand(0));
      default:
        return std::nullopt;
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
  // the block function's per-item storage and warp slots, a caught
  // exception.
  static bool trusted(const Value* o) {
    const auto* call = dyn_cast<CallBase>(o);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    if (!callee) return false;
    const StringRef n = callee->getName();
    return n == "__vek_current_item" || n == "__vek_block_scratch" || n == "__vek_block_warp_slots" ||
           n == "__cxa_begin_catch" || n == "__cxa_get_exception_ptr";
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

  // How many times at most the loop goes round again, when ScalarEvolution
  // can tell or the loop is one of a block function's x loops.
  const SCEV* trips(const Loop* l, ScalarEvolution& se) {
    const SCEV* m = se.getSymbolicMaxBackedgeTakenCount(l);
    if (isa<SCEVCouldNotCompute>(m) || m->getType()->getIntegerBitWidth() > 64) return itemTrips(l, se);
    return se.getNoopOrZeroExtend(m, i64_);
  }

  // A loop that stores its counter as the work-item's threadIdx.x runs
  // items of the block, whose x is below blockDim.x: from its first x,
  // blockDim.x - 1 - x more at most (a trimmed loop stops sooner).
  const SCEV* itemTrips(const Loop* l, ScalarEvolution& se) {
    for (Instruction& i : *l->getHeader()) {
      auto* st = dyn_cast<StoreInst>(&i);
      if (!st || !st->isVolatile() || !st->getValueOperand()->getType()->isIntegerTy(32)) continue;
      auto* wi = dyn_cast<CallInst>(st->getPointerOperand()->stripPointerCasts());
      const Function* callee = wi ? wi->getCalledFunction() : nullptr;
      if (!callee || callee->getName() != "__vek_current_item") continue;
      Value* x = st->getValueOperand();
      if (auto* t = dyn_cast<TruncInst>(x)) x = t->getOperand(0);
      const auto* ar = dyn_cast<SCEVAddRecExpr>(se.getSCEV(x));
      if (!ar || ar->getLoop() != l || !ar->isAffine() || !ar->getStepRecurrence(se)->isOne()) continue;
      Value* dim = blockDimX(wi);
      if (!dim) continue;
      const SCEV* last = se.getMinusSCEV(se.getZeroExtendExpr(se.getSCEV(dim), i64_), se.getOne(i64_));
      return se.getMinusSCEV(last, se.getNoopOrZeroExtend(ar->getStart(), i64_));
    }
    return nullptr;
  }

  // blockDim.x, loaded once where the work-item pointer is known.
  Value* blockDimX(CallInst* wi) {
    Value*& v = blockDim_[wi];
    if (!v) {
      IRBuilder<> b(wi->getNextNode());
      Value* p = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), b.CreatePointerCast(wi, b.getInt8PtrTy()),
                                              abi::kBlockDim);
      v = b.CreateAlignedLoad(b.getInt32Ty(), b.CreatePointerCast(p, b.getInt32Ty()->getPointerTo()),
                              Align(4), "vek.check.bdx");
    }
    return v;
  }

  // Whether s keeps one value while v runs.
  static bool fixedIn(const SCEV* s, const Loop* v) {
    return !SCEVExprContains(s, [&](const SCEV* x) {
      if (const auto* ar = dyn_cast<SCEVAddRecExpr>(x)) return v->contains(ar->getLoop());
      if (const auto* u = dyn_cast<SCEVUnknown>(x))
        if (const auto* i = dyn_cast<Instruction>(u->getValue())) return v->contains(i->getParent());
      return false;
    });
  }

  // Extensions of narrow induction variables as wide ones, which they are
  // while the narrow one does not wrap: that becomes a guard.
  class Widen : public SCEVRewriteVisitor<Widen> {
   public:
    Widen(ScalarEvolution& se, Checker& c, const Loop* v, std::vector<Guard>& guards)
        : SCEVRewriteVisitor(se), c_(c), v_(v), guards_(guards) {}
    const SCEV* visitSignExtendExpr(const SCEVSignExtendExpr* e) { return extend(e, true); }
    const SCEV* visitZeroExtendExpr(const SCEVZeroExtendExpr* e) { return extend(e, false); }

   private:
    const SCEV* extend(const SCEVCastExpr* e, bool sign) {
      const SCEV* op = visit(e->getOperand());
      Type* wide = e->getType();
      auto ext = [&](const SCEV* x) {
        return sign ? SE.getSignExtendExpr(x, wide) : SE.getZeroExtendExpr(x, wide);
      };
      const auto* ar = dyn_cast<SCEVAddRecExpr>(op);
      const unsigned n = op->getType()->getIntegerBitWidth();
      const SCEV* m = ar ? c_.trips(ar->getLoop(), SE) : nullptr;
      if (!m || !ar->isAffine() || n > 32 || wide != c_.i64_ || !v_->contains(ar->getLoop())) return ext(op);
      const SCEV* start = visit(ext(ar->getStart()));
      const SCEV* step = SE.getSignExtendExpr(ar->getStepRecurrence(SE), wide);
      const SCEV* w = SE.getAddRecExpr(start, step, ar->getLoop(), SCEV::FlagAnyWrap);
      const uint64_t half = uint64_t(1) << (n - 1);
      guards_.push_back({m, nullptr, 0, half});
      guards_.push_back({SE.getAddExpr(start, SE.getMulExpr(step, m)), nullptr, sign ? half : 0, half * 2});
      return w;
    }
    Checker& c_;
    const Loop* v_;
    std::vector<Guard>& guards_;
  };

  // [lo, hi]: the values s takes while v runs, both known before it. The
  // guards keep every value that varies below 2^62, so that sums and
  // products of them do not wrap.
  // `top`: s is the address itself, which the region check bounds.
  bool span(const SCEV* s, const Loop* v, ScalarEvolution& se, const SCEV*& lo, const SCEV*& hi,
            std::vector<Guard>& guards, bool top) {
    if (fixedIn(s, v)) {
      lo = hi = s;
      return true;
    }
    auto below = [&](const SCEV* x) { guards.push_back({x, nullptr, 0, kFar}); };
    if (const auto* add = dyn_cast<SCEVAddExpr>(s)) {
      if (add->getNumOperands() > 4) return false;
      lo = hi = se.getZero(s->getType());
      for (const SCEV* op : add->operands()) {
        const SCEV *l, *h;
        if (!span(op, v, se, l, h, guards, false)) return false;
        lo = se.getAddExpr(lo, l);
        hi = se.getAddExpr(hi, h);
      }
      return true;
    }
    if (const auto* mul = dyn_cast<SCEVMulExpr>(s)) {
      const auto* c = dyn_cast<SCEVConstant>(mul->getOperand(0));
      if (mul->getNumOperands() != 2 || !c || c->getAPInt().isNegative()) return false;
      const SCEV *l, *h;
      if (!span(mul->getOperand(1), v, se, l, h, guards, false)) return false;
      guards.push_back({h, c, 0, kFar});
      lo = se.getMulExpr(c, l);
      hi = se.getMulExpr(c, h);
      return true;
    }
    if (const auto* div = dyn_cast<SCEVUDivExpr>(s)) {
      const SCEV *l, *h;
      if (!fixedIn(div->getRHS(), v) || !span(div->getLHS(), v, se, l, h, guards, false)) return false;
      below(h);
      lo = se.getUDivExpr(l, div->getRHS());
      hi = se.getUDivExpr(h, div->getRHS());
      return true;
    }
    const auto* ar = dyn_cast<SCEVAddRecExpr>(s);
    if (!ar || !ar->isAffine() || !v->contains(ar->getLoop())) return false;
    const SCEV* step = ar->getStepRecurrence(se);
    const SCEV* m = trips(ar->getLoop(), se);
    if (!m || !fixedIn(step, v) || !fixedIn(m, v)) return false;
    const SCEV *lo0, *hi0, *lo1, *hi1;
    if (!span(ar->getStart(), v, se, lo0, hi0, guards, top) ||
        !span(se.getAddExpr(ar->getStart(), se.getMulExpr(step, m)), v, se, lo1, hi1, guards, top))
      return false;
    if (se.isKnownNonNegative(step)) {
      lo = lo0;
      hi = hi1;
    } else if (se.isKnownNonPositive(step)) {
      lo = lo1;
      hi = hi0;
    } else {
      lo = se.getUMinExpr(lo0, lo1);
      hi = se.getUMaxExpr(hi0, hi1);
    }
    // Between its ends only while the steps stay far from wrapping.
    guards.push_back({se.getAbsExpr(step, false), m, 0, kFar});
    if (!top) below(hi);
    return true;
  }

  std::optional<Plan> planFor(size_t index, const Access& a, DominatorTree& dt, LoopInfo& li,
                              ScalarEvolution& se) {
    auto* size = dyn_cast<ConstantInt>(a.size);
    Loop* inner = li.getLoopFor(a.at->getParent());
    if (!size || !inner || a.mask) return std::nullopt;
    Value* o = getUnderlyingObject(a.ptr, 0);
    if (trusted(o) || isa<ConstantPointerNull>(o)) return std::nullopt;
    std::vector<Loop*> chain;
    for (Loop* l = inner; l; l = l->getParentLoop()) chain.insert(chain.begin(), l);
    const SCEV* addr = se.getPtrToIntExpr(se.getSCEV(a.ptr), i64_);
    if (isa<SCEVCouldNotCompute>(addr)) return std::nullopt;
    for (Loop* v : chain) {
      BasicBlock* pre = v->getLoopPreheader();
      if (!pre) continue;
      Instruction* at = pre->getTerminator();
      if (auto* i = dyn_cast<Instruction>(o))
        if (!dt.dominates(i, at)) continue;
      const Bounds bd = boundsOf(o);
      bool known = true;
      for (Value* x : {bd.base, bd.len})
        if (auto* i = dyn_cast_or_null<Instruction>(x))
          if (!dt.dominates(i, at)) known = false;
      if (!known) continue;
      Plan p{index, v, o, nullptr, nullptr, size->getZExtValue(), {}};
      const SCEV* wide = Widen(se, *this, v, p.guards).visit(addr);
      if (!span(wide, v, se, p.lo, p.hi, p.guards, true)) continue;
      bool safe = isSafeToExpandAt(p.lo, at, se) && isSafeToExpandAt(p.hi, at, se);
      for (const Guard& g : p.guards)
        safe = safe && isSafeToExpandAt(g.x, at, se) && (!g.y || isSafeToExpandAt(g.y, at, se));
      if (safe) return p;
    }
    return std::nullopt;
  }

  // A guard the value ranges ScalarEvolution knows already prove.
  static bool holds(const Guard& g, ScalarEvolution& se) {
    const APInt x = se.getUnsignedRangeMax(g.x).zext(128);
    const APInt limit(128, g.limit);
    if (!g.y) return (x + APInt(128, g.bias)).ult(limit);
    return (x * se.getUnsignedRangeMax(g.y).zext(128)).ult(limit);
  }

  // The ends of a region's ranges that lie a constant apart (an unrolled or
  // vectorised loop's lanes) as one: the outermost, and how far the others
  // lie inside it.
  struct End {
    const SCEV* outer;
    uint64_t spread;
  };

  // Adds one end of an access's range to a region's candidates for the
  // union's lowest start (max: highest end), so that the union costs one
  // compare per group where it cost a umin or umax per access.
  static void keepEnd(std::vector<End>& ends, const SCEV* e, ScalarEvolution& se, bool max) {
    for (End& have : ends) {
      const auto* c = dyn_cast<SCEVConstant>(se.getMinusSCEV(e, have.outer));
      if (!c || c->getAPInt().getMinSignedBits() > 32) continue;
      const int64_t d = c->getAPInt().getSExtValue();
      const uint64_t out = static_cast<uint64_t>(max ? d : -d);  // beyond the outer end
      if (d != 0 && (d > 0) == max) {
        have.outer = e;
        have.spread += out;
      } else {
        have.spread = std::max(have.spread, static_cast<uint64_t>(max ? -d : d));
      }
      return;
    }
    ends.push_back({e, 0});
  }

  // True when an access of the loop may leave its region: one range per
  // region, the union of the loop's accesses to it.
  Value* rangeChecks(const std::vector<const Plan*>& plans, Instruction* at, ScalarEvolution& se,
                     SCEVExpander& ex) {
    IRBuilder<> b(at);
    Value* bad = b.getFalse();
    std::map<Value*, std::pair<std::vector<End>, std::vector<End>>> ranges;
    std::set<std::tuple<const SCEV*, const SCEV*, uint64_t, uint64_t>> seen;
    std::vector<Value*> order;
    for (const Plan* p : plans) {
      const SCEV* end = se.getAddExpr(p->hi, se.getConstant(i64_, p->size));
      auto it = ranges.find(p->object);
      if (it == ranges.end()) {
        order.push_back(p->object);
        it = ranges.emplace(p->object, std::make_pair(std::vector<End>(), std::vector<End>())).first;
      }
      keepEnd(it->second.first, p->lo, se, false);
      keepEnd(it->second.second, end, se, true);
      for (const Guard& g : p->guards) {
        // Accesses of one loop share most of their guards.
        if (!seen.insert({g.x, g.y, g.bias, g.limit}).second || holds(g, se)) continue;
        Value* x = ex.expandCodeFor(g.x, i64_, at);
        Value* limit = b.getInt64(g.limit);
        if (g.y) {
          Value* y = ex.expandCodeFor(g.y, i64_, at);
          Value* r = b.CreateBinaryIntrinsic(Intrinsic::umul_with_overflow, x, y);
          bad = b.CreateOr(bad, b.CreateExtractValue(r, 1));
          bad = b.CreateOr(bad, b.CreateICmpUGE(b.CreateExtractValue(r, 0), limit));
        } else {
          bad = b.CreateOr(bad, b.CreateICmpUGE(b.CreateAdd(x, b.getInt64(g.bias)), limit));
        }
      }
    }
    for (Value* o : order) {
      const Bounds bd = boundsOf(o);
      SmallVector<const SCEV*, 4> los, ends;
      for (const End& e : ranges[o].first) los.push_back(e.outer);
      for (const End& e : ranges[o].second) ends.push_back(e.outer);
      Value* lo = ex.expandCodeFor(se.getUMinExpr(los), i64_, at);
      Value* end = ex.expandCodeFor(se.getUMaxExpr(ends), i64_, at);
      // A group's inner ends lie inside its outer one only when the
      // distance does not wrap past either end of the address space.
      for (const End& e : ranges[o].first)
        if (e.spread)
          bad = b.CreateOr(bad, b.CreateICmpUGT(ex.expandCodeFor(e.outer, i64_, at), b.getInt64(~e.spread)));
      for (const End& e : ranges[o].second)
        if (e.spread)
          bad = b.CreateOr(bad, b.CreateICmpULT(ex.expandCodeFor(e.outer, i64_, at), b.getInt64(e.spread)));
      Value* base = bd.base ? bd.base : b.CreatePtrToInt(o, i64_);
      Value* off = b.CreateSub(lo, base);
      Value* bytes = b.CreateSub(end, lo);
      bad = b.CreateOr(bad, b.CreateICmpUGE(off, bd.len));
      bad = b.CreateOr(bad, b.CreateICmpULT(end, lo));
      bad = b.CreateOr(bad, b.CreateICmpUGT(bytes, b.CreateSub(bd.len, off)));
    }
    return bad;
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
    lim = b.CreateSelect(b.CreateICmpUGE(bd.len, s),
                         b.CreateAdd(b.CreateSub(bd.len, s), ConstantInt::get(i64_, 1)),
                         ConstantInt::get(i64_, 0));
    return lim;
  }

  void check(const Access& a) {
    if (a.mask) return checkLanes(a);
    // A plain vector load or store is checked as one range, and lane by lane
    // only when that fails, so the report gives the first lane outside.
    if (Access lanes = a; asLanes(lanes)) return checkLanes(lanes);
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
    guard(a, a.at, a.ptr, a.size, o);
  }

  // [ptr, ptr + size) against o's region before `at`; outside it, the slow
  // path, which reports `a`.
  void guard(const Access& a, Instruction* at, Value* ptr, Value* size, Value* o) {
    const Bounds bd = boundsOf(o);
    IRBuilder<> b(at);
    Value* addr = b.CreatePtrToInt(ptr, i64_);
    Value* base = bd.base ? bd.base : b.CreatePtrToInt(o, i64_);
    Value* off = b.CreateSub(addr, base);
    Value* bad;
    if (Value* lim = limitFor(o, bd, size)) {
      bad = b.CreateICmpUGE(off, lim);
    } else {
      Value* outside = b.CreateICmpUGE(off, bd.len);
      Value* tooLong = b.CreateICmpULT(b.CreateSub(bd.len, off), size);
      bad = b.CreateOr(outside, tooLong);
    }
    MDBuilder md(f_.getContext());
    Instruction* then = SplitBlockAndInsertIfThen(bad, at, false, md.createBranchWeights(1, 1 << 20));
    slowPath(then, a, ptr, size, base, bd);
  }

  // All lanes of a plain vector load or store as a masked access.
  bool asLanes(Access& a) {
    Type* t = nullptr;
    if (auto* l = dyn_cast<LoadInst>(a.at)) t = l->getType();
    if (auto* st = dyn_cast<StoreInst>(a.at)) t = st->getValueOperand()->getType();
    auto* vt = dyn_cast_or_null<FixedVectorType>(t);
    if (!vt || a.ptr->getType()->isVectorTy()) return false;
    const TypeSize lane = dl_.getTypeStoreSize(vt->getElementType());
    if (lane.isScalable() ||
        lane.getFixedSize() * vt->getNumElements() != dl_.getTypeStoreSize(vt).getFixedSize())
      return false;
    a.size = ConstantInt::get(i64_, lane.getFixedSize());
    a.mask = Constant::getAllOnesValue(
        FixedVectorType::get(Type::getInt1Ty(f_.getContext()), vt->getNumElements()));
    return true;
  }

  // A masked access touches its active lanes alone. A contiguous one is
  // compared once, from its first active lane to its last; only when that
  // fails (or for a gather or scatter) is each active lane checked and
  // reported on its own.
  void checkLanes(const Access& a) {
    auto* vt = cast<FixedVectorType>(a.mask->getType());
    const unsigned n = vt->getNumElements();
    const uint64_t lane = cast<ConstantInt>(a.size)->getZExtValue();
    const bool contiguous = !a.ptr->getType()->isVectorTy();
    MDBuilder md(f_.getContext());
    IRBuilder<> b(a.at);
    Value* bits = b.CreateBitCast(a.mask, b.getIntNTy(n));
    Instruction* at = SplitBlockAndInsertIfThen(b.CreateICmpNE(bits, b.getIntN(n, 0)), a.at, false);
    Value* o = contiguous ? getUnderlyingObject(a.ptr, 0) : nullptr;
    if (o && trusted(o)) return;
    Type* i8 = b.getInt8Ty();
    if (contiguous) {
      IRBuilder<> rb(at);
      Value* first = rb.CreateZExt(rb.CreateBinaryIntrinsic(Intrinsic::cttz, bits, rb.getTrue()), i64_);
      Value* end = rb.CreateSub(
          rb.getInt64(n), rb.CreateZExt(rb.CreateBinaryIntrinsic(Intrinsic::ctlz, bits, rb.getTrue()), i64_));
      Value* p8 = rb.CreatePointerCast(a.ptr, rb.getInt8PtrTy());
      Value* from = rb.CreateGEP(i8, p8, rb.CreateMul(first, rb.getInt64(lane)));
      Value* bytes = rb.CreateMul(rb.CreateSub(end, first), rb.getInt64(lane));
      const Bounds bd = boundsOf(o);
      Value* base = bd.base ? bd.base : rb.CreatePtrToInt(o, i64_);
      Value* off = rb.CreateSub(rb.CreatePtrToInt(from, i64_), base);
      Value* bad =
          rb.CreateOr(rb.CreateICmpUGE(off, bd.len), rb.CreateICmpULT(rb.CreateSub(bd.len, off), bytes));
      at = SplitBlockAndInsertIfThen(bad, at, false, md.createBranchWeights(1, 1 << 20));
    }
    Value* size = ConstantInt::get(i64_, lane);
    for (unsigned k = 0; k < n; ++k) {
      IRBuilder<> lb(at);
      Instruction* on = SplitBlockAndInsertIfThen(lb.CreateExtractElement(a.mask, k), at, false);
      IRBuilder<> pb(on);
      Value* p;
      Value* obj = o;
      if (contiguous) {
        p = pb.CreateConstGEP1_64(i8, pb.CreatePointerCast(a.ptr, pb.getInt8PtrTy()), k * lane);
      } else {
        p = pb.CreateExtractElement(a.ptr, k);
        obj = getUnderlyingObject(p, 0);
        if (trusted(obj)) continue;
      }
      guard(a, on, p, size, obj);
    }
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
  // Copies of a function's loops it may gain, for code size.
  static constexpr int kMaxVersions = 8;
  // Steps over a loop that stay this far below 2^64 cannot wrap into a region.
  static constexpr uint64_t kFar = uint64_t(1) << 62;
  FunctionCallee region_, access_, fail_;
  DenseMap<Value*, Bounds> bounds_;
  std::map<std::pair<Value*, uint64_t>, Value*> limits_;
  DenseMap<Value*, Value*> blockDim_;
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
