// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Static __shared__ variables live in the running block's shared-memory
// frame, not in the thread's thread-local storage, so an overrun through a
// pointer the checks cannot follow stays in memory the runtime knows. The
// frame is one piece: the static variables, then the launch's dynamic
// shared memory, whose start (the work-item's `dynamicShared`) is the
// anchor. Each variable has one offset below that start for the whole
// module, so a device function that two kernels call finds it in either
// kernel's frame. Offsets are packed first-fit: a variable keeps clear of
// the variables that share a kernel with it and may overlap the others, so
// a kernel's static size, the extent of the variables its code uses (what
// it calls directly, and every function whose address is taken once it
// calls through a pointer) rounded to 16 bytes, holds its own variables and
// no one else's.
//
// Variables that code of other files may reach under this file's name (an
// inline or template function's, a template kernel's: the linker keeps one
// copy, laid out by whichever file made it) stay thread-local, as do those
// no kernel of this file uses; the former count for their kernels' static
// size beside the frame.
//
// The layout is made when the pipeline starts, where the kernels and their
// calls are still as written, and answers __vek_static_shared_of(K) for the
// registration. The variables stay globals through the optimiser, so the
// access checks see each as an object of known size; the uses move into the
// frame once the checks are in. Until then each variable is kept in
// llvm.compiler.used, so no optimisation splits, shrinks or removes it.
#include <map>
#include <set>

#include "device_limits.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/Transforms/Utils/ModuleUtils.h"
#include "reasons.h"
#include "shared_memory/shared_address.h"
#include "shared_memory/shared_memory.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kMarker = "vek.shared";
constexpr const char* kOffset = "vek.shared.offset";
constexpr const char* kStaticSharedOf = "__vek_static_shared_of";
constexpr uint64_t kFrameAlign = 16;
// The runtime aligns the start of the dynamic part to this when a kernel
// has static variables.
constexpr uint64_t kMaxVariableAlign = 64;

uint64_t alignUp(uint64_t n, uint64_t a) {
  return (n + a - 1) / a * a;
}

// The variables clang's annotate("vek.shared") marks; their entries leave
// llvm.global.annotations, which would otherwise count as a use of each.
std::vector<GlobalVariable*> takeMarked(Module& m) {
  std::vector<GlobalVariable*> marked;
  GlobalVariable* list = m.getNamedGlobal("llvm.global.annotations");
  if (!list || !list->hasInitializer()) return marked;
  auto* entries = dyn_cast<ConstantArray>(list->getInitializer());
  if (!entries) return marked;
  std::vector<Constant*> kept;
  for (Use& op : entries->operands()) {
    auto* e = dyn_cast<ConstantStruct>(op.get());
    GlobalVariable* g = nullptr;
    StringRef text;
    if (e && e->getNumOperands() >= 2) {
      g = dyn_cast<GlobalVariable>(e->getOperand(0)->stripPointerCasts());
      if (auto* s = dyn_cast<GlobalVariable>(e->getOperand(1)->stripPointerCasts()))
        if (auto* cds = dyn_cast_or_null<ConstantDataSequential>(s->getInitializer()))
          if (cds->isCString()) text = cds->getAsCString();
    }
    if (g && text == kMarker)
      marked.push_back(g);
    else
      kept.push_back(cast<Constant>(op.get()));
  }
  if (marked.empty()) return marked;
  if (kept.empty()) {
    list->eraseFromParent();
  } else {
    auto* type = ArrayType::get(entries->getType()->getElementType(), kept.size());
    auto* replacement = new GlobalVariable(m, type, list->isConstant(), list->getLinkage(),
                                           ConstantArray::get(type, kept), "", list);
    replacement->setSection(list->getSection());
    replacement->takeName(list);
    list->eraseFromParent();
  }
  // The old list's entries are constants nobody uses now.
  for (GlobalVariable* g : marked) g->removeDeadConstantUsers();
  return marked;
}

// The functions whose instructions use g; false when something else does
// (another global's initializer), which no block's frame can serve.
bool usersOf(const Value* v, std::set<Function*>& out) {
  for (const User* u : v->users()) {
    if (const auto* i = dyn_cast<Instruction>(u)) {
      out.insert(const_cast<Function*>(i->getFunction()));
    } else if (isa<ConstantExpr>(u)) {
      if (!usersOf(u, out)) return false;
    } else if (const auto* list = dyn_cast<ConstantArray>(u)) {
      // `__attribute__((used))` lists the variable; nothing reads it there.
      for (const User* lu : list->users()) {
        const auto* lg = dyn_cast<GlobalVariable>(lu);
        if (!lg || (lg->getName() != "llvm.used" && lg->getName() != "llvm.compiler.used")) return false;
      }
    } else if (isa<Constant>(u) && !cast<Constant>(u)->isConstantUsed()) {
      // An annotation's entry the list left: a cast the code also uses
      // (UBSan's checks take the array's address) keeps it alive, unused.
    } else {
      return false;
    }
  }
  return true;
}

Function* kernelOf(CallBase& call) {
  if (call.arg_size() != 1) return nullptr;
  return dyn_cast<Function>(call.getArgOperand(0)->stripPointerCastsAndAliases());
}

// What `kernel` may run: the functions it reaches through direct calls, and
// every function whose address is taken once it calls through a pointer.
std::set<Function*> reach(Function& kernel, const std::vector<Function*>& addressTaken) {
  std::set<Function*> seen{&kernel};
  std::vector<Function*> work{&kernel};
  bool indirect = false;
  while (!work.empty()) {
    Function* f = work.back();
    work.pop_back();
    for (Instruction& i : instructions(*f)) {
      auto* call = dyn_cast<CallBase>(&i);
      if (!call || call->isInlineAsm()) continue;
      auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCastsAndAliases());
      if (!callee) {
        if (!indirect) {
          indirect = true;
          for (Function* t : addressTaken)
            if (seen.insert(t).second) work.push_back(t);
        }
        continue;
      }
      if (!callee->isDeclaration() && seen.insert(callee).second) work.push_back(callee);
    }
  }
  return seen;
}

bool mayComeFromElsewhere(const Function& f) {
  return f.hasLinkOnceLinkage() || f.hasWeakLinkage();
}

void protect(Module& m, const std::vector<GlobalVariable*>& vars) {
  std::vector<GlobalValue*> values(vars.begin(), vars.end());
  appendToCompilerUsed(m, values);
}

// Takes the frame's variables out of llvm.compiler.used again.
void release(Module& m, const std::set<GlobalVariable*>& vars) {
  GlobalVariable* list = m.getNamedGlobal("llvm.compiler.used");
  if (!list || !list->hasInitializer()) return;
  auto* entries = dyn_cast<ConstantArray>(list->getInitializer());
  if (!entries) return;
  std::vector<Constant*> kept;
  for (Use& op : entries->operands()) {
    auto* g = dyn_cast<GlobalVariable>(op.get()->stripPointerCasts());
    if (!g || !vars.count(g)) kept.push_back(cast<Constant>(op.get()));
  }
  if (kept.size() == entries->getNumOperands()) return;
  list->eraseFromParent();
  for (GlobalVariable* g : vars) g->removeDeadConstantUsers();
  if (kept.empty()) return;
  auto* type = ArrayType::get(entries->getType()->getElementType(), kept.size());
  auto* replacement = new GlobalVariable(m, type, false, GlobalValue::AppendingLinkage,
                                         ConstantArray::get(type, kept), "llvm.compiler.used");
  replacement->setSection("llvm.metadata");
}

void error(Module& m, const GlobalVariable& g, const std::string& what) {
  m.getContext().emitError("__shared__ variable '" + demangled(g.getName()) + "' " + what);
}

}  // namespace

void layoutSharedFrame(Module& m) {
  const std::vector<GlobalVariable*> marked = takeMarked(m);
  Function* sizeOf = m.getFunction(kStaticSharedOf);
  std::vector<CallBase*> sizeQuestions;
  if (sizeOf)
    for (User* u : sizeOf->users())
      if (auto* call = dyn_cast<CallBase>(u))
        if (call->getCalledOperand()->stripPointerCasts() == sizeOf) sizeQuestions.push_back(call);
  if (marked.empty() && sizeQuestions.empty()) return;

  // Every kernel the registration asks about.
  SetVector<Function*> kernels;
  for (const char* q : {"__vek_block_of", "__vek_fiber_reason", kStaticSharedOf})
    if (Function* f = m.getFunction(q))
      for (User* u : f->users())
        if (auto* call = dyn_cast<CallBase>(u))
          if (Function* k = kernelOf(*call))
            if (!k->isDeclaration()) kernels.insert(k);
  std::vector<Function*> addressTaken;
  for (Function& f : m)
    if (!f.isDeclaration() && f.hasAddressTaken()) addressTaken.push_back(&f);
  std::map<Function*, std::set<Function*>> reached;
  for (Function* k : kernels) reached[k] = reach(*k, addressTaken);

  const DataLayout& dl = m.getDataLayout();
  LLVMContext& c = m.getContext();
  std::map<Function*, uint64_t> extent, outside;
  std::map<Function*, std::vector<const GlobalVariable*>> own;  // for the message of a kernel over the limit
  std::vector<GlobalVariable*> frame;
  struct Placed {
    uint64_t offset, size;
    std::set<Function*> kernels;
  };
  std::vector<Placed> placed;
  for (GlobalVariable* g : marked) {
    std::set<Function*> users;
    if (!usersOf(g, users)) {
      error(m, *g,
            "is used outside a function (in a constant initializer); only kernels and device functions "
            "can use shared memory");
      continue;
    }
    std::vector<Function*> in;
    for (Function* k : kernels)
      for (Function* u : users)
        if (reached[k].count(u)) {
          in.push_back(k);
          break;
        }
    // Used by no kernel of this file (a device function that kernels of
    // other files call): it stays the thread's, as before.
    if (in.empty()) continue;
    // Code the linker may take from another file (an inline or template
    // function, a template kernel) would use that file's layout, which
    // need not match this one's frames: such a variable stays the thread's
    // too, and counts for the kernels that use it beside their frame.
    bool elsewhere = false;
    for (Function* f : users) elsewhere = elsewhere || mayComeFromElsewhere(*f);
    for (Function* k : in) elsewhere = elsewhere || mayComeFromElsewhere(*k);
    if (elsewhere) {
      const uint64_t size = dl.getTypeAllocSize(g->getValueType()).getFixedSize();
      for (Function* k : in) outside[k] += size, own[k].push_back(g);
      continue;
    }
    if (g->hasInitializer() && !g->getInitializer()->isNullValue() && !isa<UndefValue>(g->getInitializer())) {
      error(m, *g,
            "has an initial value; shared memory is not initialised when a block starts, so assign it "
            "in the kernel");
      continue;
    }
    const uint64_t align =
        g->getAlign() ? g->getAlign()->value() : dl.getABITypeAlign(g->getValueType()).value();
    if (align > kMaxVariableAlign) {
      error(m, *g,
            "is aligned to " + std::to_string(align) +
                " bytes; the block's shared-memory frame aligns its "
                "variables to at most " +
                std::to_string(kMaxVariableAlign));
      continue;
    }
    const uint64_t size = dl.getTypeAllocSize(g->getValueType()).getFixedSize();
    // Distances below the dynamic part: g takes [offset - size, offset).
    uint64_t offset = alignUp(size, align);
    for (bool moved = true; moved;) {
      moved = false;
      for (const Placed& p : placed) {
        if (offset <= p.offset - p.size || offset - size >= p.offset) continue;
        bool shares = false;
        for (Function* k : in) shares = shares || p.kernels.count(k);
        if (!shares) continue;
        offset = alignUp(p.offset + size, align);
        moved = true;
      }
    }
    placed.push_back({offset, size, std::set<Function*>(in.begin(), in.end())});
    g->setMetadata(kOffset,
                   MDNode::get(c, ConstantAsMetadata::get(ConstantInt::get(Type::getInt64Ty(c), offset))));
    frame.push_back(g);
    for (Function* k : in) extent[k] = std::max(extent[k], alignUp(offset, kFrameAlign)), own[k].push_back(g);
  }
  if (!frame.empty()) protect(m, frame);

  std::set<Function*> reported;
  for (CallBase* call : sizeQuestions) {
    Function* k = kernelOf(*call);
    const uint64_t bytes = k ? extent[k] + outside[k] : 0;
    // A GPU toolchain refuses this too: no launch of it could succeed.
    if (bytes > vekemu::kSharedMemPerBlock && reported.insert(k).second) {
      std::string list;
      for (const GlobalVariable* g : own[k])
        list += (list.empty() ? "" : ", ") + demangled(g->getName()) + " (" +
                std::to_string(dl.getTypeAllocSize(g->getValueType()).getFixedSize()) + " bytes)";
      c.emitError("kernel '" + demangled(k->getName()) + "' uses " + std::to_string(bytes) +
                  " bytes of static __shared__ memory (" + list + "), more than the device's " +
                  std::to_string(vekemu::kSharedMemPerBlock) + " bytes per block");
    }
    call->replaceAllUsesWith(ConstantInt::get(call->getType(), bytes));
    if (auto* inv = dyn_cast<InvokeInst>(call)) BranchInst::Create(inv->getNormalDest(), inv);
    call->eraseFromParent();
  }
  if (sizeOf && sizeOf->use_empty()) sizeOf->eraseFromParent();
}

void placeSharedFrame(Module& m) {
  std::vector<std::pair<GlobalVariable*, int64_t>> vars;
  for (GlobalVariable& g : m.globals())
    if (MDNode* md = g.getMetadata(kOffset)) {
      auto* offset = mdconst::extract<ConstantInt>(md->getOperand(0));
      vars.push_back({&g, -offset->getSExtValue()});
    }
  if (vars.empty()) return;
  std::set<GlobalVariable*> placed;
  for (auto& v : vars) placed.insert(v.first);
  release(m, placed);
  SharedAddresses addresses(m);
  for (auto& [g, offset] : vars) {
    // Kept (unused) for vekcc's discovery, which reads the symbol table.
    g->setMetadata(kOffset, nullptr);
    if (!addresses.redirect(*g, offset))
      error(m, *g,
            "is used outside a function (in a constant initializer); only kernels and device functions "
            "can use shared memory");
  }
}

}  // namespace vekpass
