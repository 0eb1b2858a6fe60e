// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's block pass, shared declarations. A kernel's block function is a
// clone of the kernel that runs every work-item of a block as loops over
// the items: the code between two barriers is one loop. Kernels whose
// barriers cannot be proven uniform keep running one fiber per work-item.
#ifndef VEK_EMU_BLOCKPASS_BLOCK_PASS_H
#define VEK_EMU_BLOCKPASS_BLOCK_PASS_H

#include <set>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/DebugLoc.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/ValueMapper.h"
#include "memory_uniformity.h"
#include "vek/detail/abi.h"

namespace vekpass {

// The runtime's entry points as they appear in the module (each may be
// absent until the pass declares it).
struct Runtime {
  explicit Runtime(llvm::Module& m);
  llvm::Function* syncthreads;  // __vek_syncthreads, null when never called
  llvm::Function* currentItem;  // __vek_current_item, null when never called
  // Declared on first use.
  llvm::FunctionCallee itemPointer(llvm::Module& m);
  llvm::FunctionCallee scratch(llvm::Module& m);
  llvm::FunctionCallee diverged(llvm::Module& m);
  bool isBarrier(const llvm::Instruction& i) const;
};

namespace abi = __vek::abi;

// The name remarks carry (-Rpass=vek-block, -Rpass-missed=vek-block).
constexpr const char* kPassName = "vek-block";

// Facts about the module's call graph, computed once per run.
struct ModuleFacts {
  ModuleFacts(llvm::Module& m, const Runtime& rt);
  llvm::DenseSet<const llvm::Function*> reachesBarrier;  // may call __vek_syncthreads
  llvm::DenseSet<const llvm::Function*> recursive;       // on a cycle of direct calls
};

// Why a kernel stays on fibers; empty when it got a block function. `at`
// is where the reason arose, for the remark, when known.
struct Outcome {
  llvm::Function* block = nullptr;
  std::string reason;
  llvm::DebugLoc at;
};

// " at file:line" for an instruction with a debug location in a compile
// with debug information, else "". Locations kept for remarks alone do not
// count, so the reason is the same whether remarks are asked for or not.
std::string where(const llvm::Instruction* i);
std::string demangled(llvm::StringRef name);
// Line 0 of f: for code the pass adds, which belongs to no source line.
llvm::DebugLoc line0(llvm::Function& f);

// The clone of `kernel`, internal, optimisable, with its callees inlined
// (all that may reach a barrier, and small ones) and cleaned up. On failure
// returns null with the reason; the clone is then already deleted.
llvm::Function* canonicalClone(llvm::Function& kernel, const ModuleFacts& facts, Runtime& rt,
                               std::string& why);

// The single work-item pointer of a canonical clone (one call at its entry,
// every other call replaced by it), or null when the clone never asks.
llvm::Value* unifyItemPointer(llvm::Function& f, Runtime& rt);

// Empty when the clone's structure allows a block function, else why not.
std::string structuralProblem(llvm::Function& f, const ModuleFacts& facts, const Runtime& rt);

// A load of the work-item state at a constant offset, or -1.
int64_t itemOffset(const llvm::LoadInst& load, const llvm::Value* wi, const llvm::DataLayout& dl);

// True when the memory behind p is only ever read through p.
bool onlyRead(llvm::Value* p);

// Values that may differ between the work-items of a block, and the
// barriers that some items may skip.
class Uniformity {
 public:
  Uniformity(llvm::Function& f, const llvm::Value* wi, const std::vector<llvm::Instruction*>& barriers);
  bool divergent(const llvm::Value* v) const { return divergent_.count(v) != 0; }
  // Null when every barrier is reached by all items or none, else the first that is not.
  const llvm::Instruction* divergentBarrier(const std::vector<llvm::Instruction*>& barriers) const;

 private:
  bool valueDivergent(const llvm::Instruction& i) const;
  bool addRegion(const llvm::BasicBlock* branch);
  llvm::Function& f_;
  const llvm::Value* wi_;
  llvm::DenseSet<const llvm::Value*> divergent_;
  llvm::DenseSet<const llvm::BasicBlock*> joins_;     // phis here may differ
  llvm::DenseSet<const llvm::BasicBlock*> under_;     // control-dependent on a divergent branch
  llvm::DenseSet<const llvm::BasicBlock*> loopsOut_;  // values here may differ (divergent loop exits)
  llvm::DenseSet<const llvm::BasicBlock*> done_;
  llvm::DenseSet<const llvm::Value*> readOnlyByValue_;
  llvm::PostDominatorTree pdt_;
  mutable MemoryUniformity memory_;
};

// The barrier calls of f, in instruction order.
std::vector<llvm::Instruction*> barriersOf(llvm::Function& f, const Runtime& rt);

// The block where the region after `barrier` starts, once regions are
// isolated, else null.
llvm::BasicBlock* regionAfter(llvm::Instruction& barrier);

// The stages that turn a canonical clone into its block function, in order.
// Each leaves what the next needs in the IR itself (marks.h), so each can be
// run alone on a .ll file (opt -passes=vek-...). A stage that returns a
// reason has left f unchanged.
//
// vek-uniformity: marks the values that may differ between items; fails when
// a barrier is not reached by all items or none.
std::string markDivergence(llvm::Function& f, Runtime& rt, llvm::DebugLoc* at = nullptr);
// vek-regions: per-item copies of written by-value arguments; every barrier
// ends its block.
std::string isolateRegions(llvm::Function& f, Runtime& rt);
// vek-loops: the item loops around the regions; barriers and threadIdx loads
// disappear.
std::string emitItemLoops(llvm::Function& f, Runtime& rt);
// vek-privatise: values and variables that live across a barrier get
// per-item (or block-wide) storage.
std::string privatise(llvm::Function& f, Runtime& rt);
// vek-stride-loops: in a kernel without barriers, a grid-stride loop runs
// its row of items as an inner loop over consecutive elements.
std::string strideLoops(llvm::Function& f, Runtime& rt);
// vek-trim: regions where only items x < s (s uniform) have work run their
// x loop to min(s, blockDim.x).
std::string trimRegions(llvm::Function& f, Runtime& rt);
// All of them after vek-uniformity, as the block pass runs them, then the
// marks are removed.
std::string buildItemLoops(llvm::Function& f, Runtime& rt);

// Points every use of an `extern __shared__` array at the work-item's
// dynamic shared memory (extern_shared.cc).
void rewriteExternShared(llvm::Module& m);

// The discovery compile's launch bounds, as vekcc reads them (launch_bounds.cc).
void applyLaunchBounds(llvm::Module& m);

// Runs the clean-up pipeline (SROA, EarlyCSE, InstCombine, SimplifyCFG) on f.
void simplify(llvm::Function& f);

// Device code: the kernels, their block functions and what they call.
// Marked when the pass starts, checked when the pipeline ends.
bool checksWanted();  // unless -vek-no-check
void markDeviceCode(const std::vector<llvm::Function*>& roots);
bool isDeviceCode(const llvm::Function& f);
// Checks every memory access of device code (access_checks.cc).
bool addAccessChecks(llvm::Module& m);
// Two copies of loop `l` behind a branch on `slow`, a value the caller
// computes in the returned block (the old preheader, before its branch):
// the clone runs when it is true, `l` itself otherwise. `map` takes the
// original's values to the clone's. Null when the loop has no preheader;
// the analyses are stale afterwards (loop_versioning.cc).
llvm::BasicBlock* versionLoop(llvm::Loop& l, llvm::DominatorTree& dt, llvm::LoopInfo& li,
                              llvm::ValueToValueMapTy& map);
// Traps, aborts, asserts and divisions by zero as runtime calls (device_traps.cc).
void addDeviceTraps(llvm::Module& m);
// vek-stack-checks: compares the stack pointer with the work-item's stack
// limit on entry to f, if f has locals or calls (stack_checks.cc).
std::string addStackCheck(llvm::Function& f);
// The same on every function of device code.
void addStackChecks(llvm::Module& m);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_BLOCK_PASS_H
