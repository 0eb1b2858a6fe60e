// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Turns llvm-stress functions into kernels as the block pass sees them:
// links the given modules into one, sprinkles the runtime's calls into each
// function (work-item state reads, barriers, block votes, warp calls, a
// static __shared__ array, calls of the next function) and asks the pass
// about every function as the kernel header does. Seeded, so a seed and
// the inputs give the same module every time.
//   vek-mark-kernels -seed N -o OUT.ll IN.ll...
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Linker/Linker.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/ToolOutputFile.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace {

cl::list<std::string> inputs(cl::Positional, cl::OneOrMore, cl::desc("<llvm-stress modules>"));
cl::opt<std::string> output("o", cl::Required, cl::desc("output .ll"), cl::value_desc("file"));
cl::opt<uint64_t> seed("seed", cl::init(1), cl::desc("seed of the sprinkling"));

// SplitMix64: the same numbers on every platform and standard library.
struct Random {
  explicit Random(uint64_t s) : state(s) {}
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return n ? unsigned(next() % n) : 0; }
  bool chance(unsigned percent) { return below(100) < percent; }
};

uint64_t hashOf(StringRef s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h;
}

struct RuntimeCalls {
  explicit RuntimeCalls(Module& m) {
    LLVMContext& c = m.getContext();
    Type* i8p = Type::getInt8PtrTy(c);
    Type* i32 = Type::getInt32Ty(c);
    Type* i64 = Type::getInt64Ty(c);
    Type* v = Type::getVoidTy(c);
    item = declare(m, "__vek_current_item", FunctionType::get(i8p, false));
    item->setDoesNotAccessMemory();
    barrier = declare(m, "__vek_syncthreads", FunctionType::get(v, false));
    barrier->setConvergent();
    votes = declare(m, "__vek_block_votes", FunctionType::get(i64->getPointerTo(), false));
    voteTotal = declare(m, "__vek_block_vote_total", FunctionType::get(i32, {i64->getPointerTo()}, false));
    ballot = declare(m, "__vek_warp_ballot", FunctionType::get(i32, {i32, i32}, false));
    ballot->setConvergent();
    warpSync = declare(m, "__vek_warp_sync", FunctionType::get(v, {i32}, false));
    warpSync->setConvergent();
    clock = declare(m, "__vek_wall_clock64", FunctionType::get(i64, false));
    blockOf = declare(m, "__vek_block_of", FunctionType::get(i8p, {i8p}, false));
    fiberReason = declare(m, "__vek_fiber_reason", FunctionType::get(i8p, {i8p}, false));
  }
  static Function* declare(Module& m, StringRef name, FunctionType* t) {
    Function* f = Function::Create(t, GlobalValue::ExternalLinkage, name, m);
    f->setDoesNotThrow();
    return f;
  }
  Function *item, *barrier, *votes, *voteTotal, *ballot, *warpSync, *clock, *blockOf, *fiberReason;
};

// A static __shared__ array, marked as clang marks one.
GlobalVariable* sharedArray(Module& m) {
  LLVMContext& c = m.getContext();
  auto* type = ArrayType::get(Type::getInt32Ty(c), 64);
  auto* g = new GlobalVariable(m, type, false, GlobalValue::InternalLinkage, ConstantAggregateZero::get(type),
                               "vek.stress.shared", nullptr, GlobalValue::GeneralDynamicTLSModel);
  g->setAlignment(Align(16));
  IRBuilder<> b(c);
  Constant* text = ConstantExpr::getBitCast(b.CreateGlobalString("vek.shared", "vek.stress.mark", 0, &m),
                                            b.getInt8PtrTy());
  Constant* file =
      ConstantExpr::getBitCast(b.CreateGlobalString("stress.cc", "vek.stress.file", 0, &m), b.getInt8PtrTy());
  Constant* fields[] = {ConstantExpr::getBitCast(g, b.getInt8PtrTy()), text, file, b.getInt32(1),
                        ConstantPointerNull::get(b.getInt8PtrTy())};
  auto* entry = ConstantStruct::getAnon(fields);
  auto* list = ArrayType::get(entry->getType(), 1);
  auto* annotations = new GlobalVariable(m, list, false, GlobalValue::AppendingLinkage,
                                         ConstantArray::get(list, {entry}), "llvm.global.annotations");
  annotations->setSection("llvm.metadata");
  return g;
}

// An integer of type t from v (any integer), as a cast before `at`.
Value* fit(Value* v, Type* t, Instruction* at) {
  IRBuilder<> b(at);
  return b.CreateZExtOrTrunc(v, t, "vek.stress.fit");
}

class Sprinkler {
 public:
  Sprinkler(Function& f, RuntimeCalls& rt, GlobalVariable* shared, Function* next)
      : f_(f), rt_(rt), shared_(shared), next_(next), random_(seed ^ hashOf(f.getName())) {}

  void run() {
    std::vector<Instruction*> body;
    for (Instruction& i : instructions(f_))
      if (!isa<PHINode>(i) && !i.isEHPad()) body.push_back(&i);
    if (body.empty()) return;
    readItemState();
    // Warp calls in one kernel of eight: a call the pass cannot split like
    // a barrier sends the kernel to fibers, so most kernels get as far as
    // the pass can take them.
    const bool warp = random_.chance(8);
    for (Instruction* i : body) {
      if (random_.chance(20)) useCoordinate(*i);
      if (random_.chance(6)) insertBarrier(i);
      if (random_.chance(2)) insertVote(i);
      if (warp && random_.chance(2)) insertWarpCall(i);
      if (random_.chance(3)) touchShared(i);
      if (random_.chance(1)) keep(IRBuilder<>(i).CreateCall(rt_.clock, {}, "vek.clock"), i);
      if (next_ && random_.chance(1)) callNext(i);
    }
  }

 private:
  // Loads of the work-item state at the entry, the way the kernel header
  // reads threadIdx, blockIdx, blockDim and gridDim; sometimes a whole
  // 64-bit pair, as SROA leaves a copied dim3.
  void readItemState() {
    IRBuilder<> b(&*f_.getEntryBlock().getFirstInsertionPt());
    Value* wi = b.CreateCall(rt_.item, {}, "vek.wi");
    const unsigned count = 1 + random_.below(4);
    for (unsigned n = 0; n < count; ++n) {
      const unsigned offset = 4 * random_.below(12);
      Value* at = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), wi, offset);
      if (offset % 8 == 0 && random_.chance(15)) {
        coordinates_.push_back(
            b.CreateLoad(b.getInt64Ty(), b.CreateBitCast(at, b.getInt64Ty()->getPointerTo()), "vek.pair"));
      } else {
        coordinates_.push_back(
            b.CreateLoad(b.getInt32Ty(), b.CreateBitCast(at, b.getInt32Ty()->getPointerTo()), "vek.coord"));
      }
    }
    tid_ = coordinates_.front();
    kept_ = b.CreateAlloca(b.getInt32Ty(), nullptr, "vek.kept");
    b.CreateStore(tid_->getType()->isIntegerTy(32) ? tid_ : b.getInt32(0), kept_);
  }

  // Values made further down may not dominate every later use: they live
  // in a slot of the frame, which mem2reg or the pass's privatisation sees.
  void keep(Value* v, Instruction* before) {
    IRBuilder<> b(before);
    b.CreateStore(b.CreateZExtOrTrunc(v, b.getInt32Ty()), kept_);
  }

  Value* coordinate(Instruction* at) {
    if (random_.chance(25)) return new LoadInst(Type::getInt32Ty(at->getContext()), kept_, "vek.kept.v", at);
    return coordinates_[random_.below(coordinates_.size())];
  }

  // One integer operand of i becomes a coordinate: divergent values,
  // divergent branches, per-item addresses.
  void useCoordinate(Instruction& i) {
    if (auto* br = dyn_cast<BranchInst>(&i)) {
      if (!br->isConditional()) return;
      IRBuilder<> b(br);
      Value* c = coordinate(br);
      br->setCondition(
          b.CreateICmpULT(c, ConstantInt::get(c->getType(), 1 + random_.below(64)), "vek.stress.cond"));
      return;
    }
    if (!isa<BinaryOperator>(i) && !isa<ICmpInst>(i) && !isa<SelectInst>(i) && !isa<StoreInst>(i) &&
        !isa<CastInst>(i) && !isa<ExtractElementInst>(i))
      return;
    std::vector<unsigned> candidates;
    for (unsigned n = 0; n < i.getNumOperands(); ++n) {
      Type* t = i.getOperand(n)->getType();
      if (!t->isIntegerTy() || t->isIntegerTy(1)) continue;
      if (isa<StoreInst>(i) && n != 0) continue;
      candidates.push_back(n);
    }
    if (candidates.empty()) return;
    const unsigned n = candidates[random_.below(candidates.size())];
    i.setOperand(n, fit(coordinate(&i), i.getOperand(n)->getType(), &i));
  }

  void insertBarrier(Instruction* before) { CallInst::Create(rt_.barrier, {}, "", before); }

  // A block vote: count, barrier, total, as __syncthreads_count does.
  void insertVote(Instruction* before) {
    IRBuilder<> b(before);
    Value* votes = b.CreateCall(rt_.votes, {}, "vek.votes");
    Value* counter = b.CreateConstInBoundsGEP1_64(b.getInt64Ty(), votes, random_.below(3));
    b.CreateAtomicRMW(AtomicRMWInst::Add, counter,
                      b.CreateZExt(fit(coordinate(before), b.getInt32Ty(), before), b.getInt64Ty()),
                      MaybeAlign(8), AtomicOrdering::Monotonic);
    b.CreateCall(rt_.barrier);
    keep(b.CreateCall(rt_.voteTotal, {counter}, "vek.total"), before);
  }

  void insertWarpCall(Instruction* before) {
    IRBuilder<> b(before);
    if (random_.chance(50)) {
      b.CreateCall(rt_.warpSync, {b.getInt32(~0u)});
    } else {
      keep(b.CreateCall(rt_.ballot, {b.getInt32(~0u), fit(coordinate(before), b.getInt32Ty(), before)},
                        "vek.ballot"),
           before);
    }
  }

  // A store to or a load of the shared array at a per-item or uniform slot.
  void touchShared(Instruction* before) {
    IRBuilder<> b(before);
    Value* slot =
        b.CreateAnd(fit(random_.chance(70) ? tid_ : coordinate(before), b.getInt32Ty(), before), 63);
    Value* at = b.CreateInBoundsGEP(shared_->getValueType(), shared_, {b.getInt32(0), slot}, "vek.slot");
    if (random_.chance(50))
      b.CreateStore(fit(coordinate(before), b.getInt32Ty(), before), at);
    else
      keep(b.CreateLoad(b.getInt32Ty(), at, "vek.sh"), before);
  }

  // A device function that may itself hold barriers.
  void callNext(Instruction* before) {
    std::vector<Value*> args;
    for (Argument& a : next_->args()) {
      Value* mine = nullptr;
      for (Argument& own : f_.args())
        if (own.getType() == a.getType()) mine = &own;
      args.push_back(mine ? mine : Constant::getNullValue(a.getType()));
    }
    CallInst::Create(next_->getFunctionType(), next_, args, "", before);
  }

  Function& f_;
  RuntimeCalls& rt_;
  GlobalVariable* shared_;
  Function* next_;
  Random random_;
  std::vector<Value*> coordinates_;
  Value* tid_ = nullptr;
  AllocaInst* kept_ = nullptr;
};

// The questions the kernel header asks of every kernel it registers.
void askAbout(Module& m, RuntimeCalls& rt, const std::vector<Function*>& kernels) {
  LLVMContext& c = m.getContext();
  Type* i8p = Type::getInt8PtrTy(c);
  auto* answers = ArrayType::get(i8p, 2 * kernels.size());
  auto* store = new GlobalVariable(m, answers, false, GlobalValue::ExternalLinkage,
                                   ConstantAggregateZero::get(answers), "vek.stress.answers");
  Function* ask = Function::Create(FunctionType::get(Type::getVoidTy(c), false), GlobalValue::ExternalLinkage,
                                   "vek.stress.register", m);
  IRBuilder<> b(BasicBlock::Create(c, "entry", ask));
  unsigned n = 0;
  for (Function* k : kernels) {
    Value* handle = b.CreateBitCast(k, i8p);
    for (Function* q : {rt.blockOf, rt.fiberReason})
      b.CreateStore(b.CreateCall(q, {handle}), b.CreateConstInBoundsGEP2_32(answers, store, 0, n++));
  }
  b.CreateRetVoid();
}

}  // namespace

int main(int argc, char** argv) {
  cl::ParseCommandLineOptions(argc, argv, "vek-mark-kernels: llvm-stress modules as vek kernels\n");
  LLVMContext context;
  auto merged = std::make_unique<Module>("vek-stress", context);
  Linker linker(*merged);
  for (const std::string& in : inputs) {
    SMDiagnostic error;
    std::unique_ptr<Module> m = parseIRFile(in, error, context);
    if (!m) {
      error.print("vek-mark-kernels", errs());
      return 1;
    }
    if (linker.linkInModule(std::move(m))) {
      errs() << "vek-mark-kernels: " << in << ": cannot be linked with the modules before it\n";
      return 1;
    }
  }
  std::vector<Function*> kernels;
  for (Function& f : *merged)
    if (!f.isDeclaration()) kernels.push_back(&f);
  if (kernels.empty()) {
    errs() << "vek-mark-kernels: the inputs define no function\n";
    return 1;
  }
  RuntimeCalls rt(*merged);
  GlobalVariable* shared = sharedArray(*merged);
  // Each function may call the next one, never an earlier one: no recursion.
  for (size_t n = 0; n < kernels.size(); ++n)
    Sprinkler(*kernels[n], rt, shared, n + 1 < kernels.size() ? kernels[n + 1] : nullptr).run();
  askAbout(*merged, rt, kernels);
  if (verifyModule(*merged, &errs())) {
    errs() << "vek-mark-kernels: internal: the marked module does not verify\n";
    return 1;
  }
  std::error_code ec;
  ToolOutputFile out(output, ec, sys::fs::OF_TextWithCRLF);
  if (ec) {
    errs() << "vek-mark-kernels: " << output << ": " << ec.message() << "\n";
    return 1;
  }
  merged->print(out.os(), nullptr);
  out.keep();
  return 0;
}
