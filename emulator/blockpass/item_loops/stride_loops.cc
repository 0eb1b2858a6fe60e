// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Grid-stride loops with the item loop inside. A kernel without barriers
// whose body is
//   i = U + tid.x; while (i < n) { body(i); i += S; }
// with U, n and S the same for a whole row of items and S = blockDim.x
// times gridDim.x (or blockDim.x), runs, per row, as
//   for (c = U; c < n; c += S) for (x = 0; x < min(blockDim.x, n - c); ++x) body(c + x)
// Work-items are independent between barriers and each still runs its own
// iterations in order, so the order between items is free; the inner loop
// touches consecutive elements and vectorises. The x loop's store of tid.x
// now runs once per row (x = 0): a fault report names the chunk's first
// item, which is why the iteration may call nothing that could read
// threadIdx. Anything else keeps the plain item loop.
#include "analyses/uniformity.h"
#include "canonicalise.h"
#include "item_loops/item_loop_stages.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PatternMatch.h"
#include "marks.h"
#include "reasons.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace vekpass {

namespace {

Value* stripExt(Value* v) {
  Value* inner;
  if (match(v, m_ZExt(m_Value(inner))) || match(v, m_SExt(m_Value(inner))) ||
      match(v, m_Trunc(m_Value(inner))))
    return inner;
  return v;
}

// The offset of a block-wide field of the work-item state that v loads, or -1.
int64_t fieldOffset(Value* v, Value* wi) {
  auto* load = dyn_cast<LoadInst>(stripExt(v));
  if (!load) return -1;
  return itemOffset(*load, wi, load->getModule()->getDataLayout());
}

// The same for every item of a row, and not reading memory the items may
// write: only such values can be computed once for the row.
class RowFixed {
 public:
  explicit RowFixed(PHINode* x) : x_(x) {}
  bool operator()(Value* v) {
    auto* i = dyn_cast<Instruction>(v);
    if (!i) return true;
    if (i == x_ || marks::role(*i) == marks::kRoleItem) return false;
    if (marks::inSkeleton(*i->getParent())) return true;  // block fields, y, z, the row
    auto it = memo_.find(i);
    if (it != memo_.end()) return it->second;
    memo_[i] = false;
    bool r = !isa<PHINode>(i) && !i->mayHaveSideEffects() && !i->mayReadFromMemory();
    for (Value* op : i->operands()) r = r && (*this)(op);
    memo_[i] = r;
    return r;
  }

 private:
  PHINode* x_;
  DenseMap<Instruction*, bool> memo_;
};

bool isX(Value* v, PHINode* x) {
  return stripExt(v) == x;
}

struct GridLoop {
  BasicBlock* pre;    // the region's first block, ending in a jump to head
  BasicBlock* head;   // i = phi; i < n
  BasicBlock* latch;  // i += S; back to head
  BasicBlock* exit;   // straight to the end of the item
  BasicBlock* body;   // first block of the iteration
  PHINode* i;
  Value* start;
  Value* base;  // U
  Value* n;
  Value* step;  // S
  bool isSigned;
  DenseSet<BasicBlock*> blocks;  // head and the iteration's blocks
};

// Why the region is not a grid-stride loop, or "" with `g` filled in.
const char* findGridLoop(BranchInst& dispatch, PHINode* x, BasicBlock* xLatch, Value* bdx, Value* wi,
                         GridLoop& g) {
  g.pre = dispatch.getSuccessor(0);
  auto* toHead = dyn_cast<BranchInst>(g.pre->getTerminator());
  if (!toHead || !toHead->isUnconditional()) return "no loop after the prelude";
  g.head = toHead->getSuccessor(0);
  if (g.head->sizeWithoutDebug() != 3) return "loop head is not i = phi; i < n";
  g.i = dyn_cast<PHINode>(&g.head->front());
  auto* cmp = dyn_cast_or_null<ICmpInst>(g.i ? g.i->getNextNonDebugInstruction() : nullptr);
  auto* test = dyn_cast<BranchInst>(g.head->getTerminator());
  if (!g.i || g.i->getNumIncomingValues() != 2 || !cmp || !test || !test->isConditional() ||
      test->getCondition() != cmp)
    return "loop head is not i = phi; i < n";
  const int fromPre = g.i->getBasicBlockIndex(g.pre);
  if (fromPre < 0) return "loop not entered from the prelude";
  g.start = g.i->getIncomingValue(fromPre);
  g.latch = g.i->getIncomingBlock(1 - fromPre);
  Value* next = g.i->getIncomingValue(1 - fromPre);
  ICmpInst::Predicate p = cmp->getPredicate();
  Value* lhs = cmp->getOperand(0);
  g.n = cmp->getOperand(1);
  if (g.n == g.i) {
    std::swap(lhs, g.n);
    p = ICmpInst::getSwappedPredicate(p);
  }
  if (lhs != g.i || (p != ICmpInst::ICMP_ULT && p != ICmpInst::ICMP_SLT)) return "loop test is not i < n";
  if (!g.i->getType()->isIntegerTy() || g.i->getType()->getIntegerBitWidth() < 32)
    return "i narrower than 32 bits";
  g.isSigned = p == ICmpInst::ICMP_SLT;
  g.body = test->getSuccessor(0);
  g.exit = test->getSuccessor(1);
  if (g.exit->sizeWithoutDebug() != 1 || !isa<BranchInst>(g.exit->getTerminator()) ||
      g.exit->getTerminator()->getSuccessor(0) != xLatch || g.exit->getSinglePredecessor() != g.head)
    return "code after the loop";
  // The iteration: blocks that reach the latch without passing the head.
  g.blocks.insert(g.head);
  SmallVector<BasicBlock*, 16> work{g.latch};
  while (!work.empty()) {
    BasicBlock* b = work.pop_back_val();
    if (!g.blocks.insert(b).second) continue;
    for (BasicBlock* pb : predecessors(b)) work.push_back(pb);
  }
  for (BasicBlock* b : g.blocks) {
    if (marks::inSkeleton(*b) || b == g.pre) return "loop not alone in the region";
    for (BasicBlock* s : successors(b))
      if (!g.blocks.count(s) && !(b == g.head && s == g.exit)) return "loop left other than by its test";
    for (Instruction& i : *b)
      if (auto* call = dyn_cast<CallBase>(&i))
        if (!isa<IntrinsicInst>(call) && !call->doesNotAccessMemory())
          return "a call (it may read threadIdx)";
  }
  if (pred_size(g.head) != 2) return "loop head entered elsewhere";
  Value* stepped;
  if (!match(next, m_c_Add(m_Specific(g.i), m_Value(stepped)))) return "i is not stepped by an addition";
  g.step = stepped;
  if (!next->hasOneUse()) return "i + S used elsewhere";
  // Unsigned 32-bit steps may wrap within the element range; 64-bit ones and
  // signed ones (overflow is undefined) do not.
  if (!g.isSigned && g.i->getType()->getIntegerBitWidth() < 64 &&
      !cast<Instruction>(next)->hasNoUnsignedWrap())
    return "a 32-bit unsigned step that may wrap";
  RowFixed fixed(x);
  Value* a;
  Value* b;
  if (!match(g.start, m_c_Add(m_Value(a), m_Value(b)))) return "i does not start at U + threadIdx.x";
  if (isX(b, x)) std::swap(a, b);
  if (!isX(a, x)) return "i does not start at U + threadIdx.x";
  g.base = b;
  if (!fixed(g.base) || !fixed(g.n) || !fixed(g.step)) return "U, n or S may differ between items";
  // S at least the row: blockDim.x, or blockDim.x times gridDim.x.
  auto isBdx = [&](Value* v) { return stripExt(v) == bdx; };
  Value* k = nullptr;
  if (!isBdx(g.step)) {
    if (!match(stripExt(g.step), m_c_Mul(m_Value(a), m_Value(k)))) return "S is not blockDim.x * gridDim.x";
    if (isBdx(k)) std::swap(a, k);
    const int64_t at = fieldOffset(k, wi);
    const bool grid = at >= int64_t(abi::kGridDim) && at < int64_t(abi::kGridDim + 12);
    if (!isBdx(a) || !grid) return "S is not blockDim.x * gridDim.x";
  }
  // The prelude runs once per row now: it may do nothing that lasts, and
  // what it computes from threadIdx.x may only feed i's start.
  for (Instruction& i : *g.pre) {
    if (auto* ii = dyn_cast<IntrinsicInst>(&i))
      if (isa<DbgInfoIntrinsic>(ii) || ii->isLifetimeStartOrEnd() || ii->isAssumeLikeIntrinsic()) continue;
    if (i.mayHaveSideEffects()) return "the prelude does something for each item";
  }
  for (Instruction& i : *g.pre)
    if (!fixed(&i) && &i != g.pre->getTerminator())
      for (User* u : i.users())
        if (cast<Instruction>(u)->getParent() != g.pre && u != g.i)
          return "the prelude's per-item values are used";
  for (BasicBlock* blk : g.blocks)
    for (Instruction& i : *blk)
      for (Value* op : i.operands())
        if (auto* d = dyn_cast<Instruction>(op))
          if (d->getParent() == g.pre && !fixed(d) && &i != g.i)
            return "the prelude's per-item values are used";
  return nullptr;
}

}  // namespace

std::string strideLoops(Function& f, Runtime& rt) {
  // Kernels with barriers keep their loops.
  if (marks::find(f, marks::kRoleState) || marks::find(f, marks::kRoleRegion)) return "";
  Instruction* dispatchI = marks::find(f, marks::kRoleDispatch);
  Instruction* xBound = marks::find(f, marks::kRoleXBound);
  auto* x = dyn_cast_or_null<PHINode>(marks::find(f, marks::kRoleTidX));
  if (!dispatchI || !xBound || !x) return "internal: no item loops to reorder (vek-loops has not run)";
  auto* dispatch = dyn_cast<BranchInst>(dispatchI);
  if (!dispatch || !dispatch->isUnconditional()) return "";
  BasicBlock* xLatch = xBound->getParent();
  Value* bdx = xBound->getOperand(1);
  Value* wi = unifyItemPointer(f, rt);
  GridLoop g;
  if (findGridLoop(*dispatch, x, xLatch, bdx, wi, g)) return "";

  LLVMContext& c = f.getContext();
  Type* t = g.i->getType();
  const DebugLoc at0 = line0(f);
  IRBuilder<> b(c);
  auto at = [&](BasicBlock* bb, Instruction* before = nullptr) {
    if (before)
      b.SetInsertPoint(before);
    else
      b.SetInsertPoint(bb);
    b.SetCurrentDebugLocation(at0);
  };
  BasicBlock* chunkHead = g.head;
  BasicBlock* innerPre = BasicBlock::Create(c, "vek.chunk", &f, g.body);
  BasicBlock* innerHead = BasicBlock::Create(c, "vek.chunk.x", &f, g.body);
  BasicBlock* innerLatch = BasicBlock::Create(c, "vek.chunk.x.next", &f);
  BasicBlock* chunkLatch = BasicBlock::Create(c, "vek.chunk.next", &f);

  // The chunk: c runs over U, U + S, ... while c < n.
  PHINode* cPhi = g.i;
  cPhi->setName("vek.chunk.start");
  cPhi->setIncomingValue(cPhi->getBasicBlockIndex(g.pre), g.base);
  Value* next = cPhi->getIncomingValue(cPhi->getBasicBlockIndex(g.latch));
  auto* test = cast<BranchInst>(chunkHead->getTerminator());
  test->setSuccessor(0, innerPre);
  // Its items: x < min(blockDim.x, n - c), exact since c < n.
  at(innerPre);
  Value* room = b.CreateSub(g.n, cPhi, "vek.chunk.room");
  Value* row = b.CreateZExtOrTrunc(bdx, t);
  Value* m = b.CreateSelect(b.CreateICmpULT(row, room), row, room, "vek.chunk.items");
  b.CreateBr(innerHead);
  at(innerHead);
  PHINode* xi = b.CreatePHI(t, 2, "vek.chunk.tid.x");
  xi->addIncoming(ConstantInt::get(t, 0), innerPre);
  Value* item = b.CreateAdd(cPhi, xi, "vek.chunk.i");
  Value* tid = b.CreateZExtOrTrunc(xi, x->getType(), "vek.chunk.tid");
  b.CreateBr(g.body);
  // Inside the iteration, i and threadIdx.x are the inner loop's.
  for (BasicBlock* blk : g.blocks) {
    if (blk == chunkHead) continue;
    for (Instruction& i : *blk) {
      i.replaceUsesOfWith(cPhi, item);
      i.replaceUsesOfWith(x, tid);
    }
  }
  // The iteration's end: the next item of the chunk, then the next chunk.
  Instruction* back = g.latch->getTerminator();
  cast<BranchInst>(back)->setSuccessor(0, innerLatch);
  at(innerLatch);
  Value* xi1 = b.CreateAdd(xi, ConstantInt::get(t, 1), "", true, true);
  xi->addIncoming(xi1, innerLatch);
  b.CreateCondBr(b.CreateICmpULT(xi1, m), innerHead, chunkLatch);
  at(chunkLatch);
  // The step, computed in the iteration from row-wide values, again here.
  auto* stepI = cast<Instruction>(next);
  Value* cNext = b.CreateAdd(cPhi, g.step, "vek.chunk.next.start");
  b.CreateBr(chunkHead);
  cPhi->setIncomingBlock(cPhi->getBasicBlockIndex(g.latch), chunkLatch);
  cPhi->setIncomingValue(cPhi->getBasicBlockIndex(chunkLatch), cNext);
  stepI->eraseFromParent();
  (void)at;
  // One pass of the x loop per row now runs all its items.
  auto* latchBr = cast<BranchInst>(xLatch->getTerminator());
  BasicBlock* rowDone = latchBr->getSuccessor(1);
  x->removeIncomingValue(xLatch);
  BranchInst::Create(rowDone, latchBr)->setDebugLoc(latchBr->getDebugLoc());
  marks::setRole(*xLatch->getTerminator(), marks::kRoleSkeleton);
  latchBr->eraseFromParent();
  return "";
}

}  // namespace vekpass
