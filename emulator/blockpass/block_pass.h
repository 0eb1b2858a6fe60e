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
#include "llvm/Analysis/PostDominators.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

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

// Byte offsets within __vek::WorkItem.
constexpr uint64_t kTidEnd = 12;   // tid.x, tid.y, tid.z at 0, 4, 8
constexpr uint64_t kItemEnd = 56;  // bid, bdim, gdim, dynamicShared follow
constexpr uint64_t kBlockDimX = 24;

// Facts about the module's call graph, computed once per run.
struct ModuleFacts {
  ModuleFacts(llvm::Module& m, const Runtime& rt);
  llvm::DenseSet<const llvm::Function*> reachesBarrier;  // may call __vek_syncthreads
  llvm::DenseSet<const llvm::Function*> recursive;       // on a cycle of direct calls
};

// Why a kernel stays on fibers; empty when it got a block function.
struct Outcome {
  llvm::Function* block = nullptr;
  std::string reason;
};

// " at file:line" for an instruction with a debug location, else "".
std::string where(const llvm::Instruction* i);
std::string demangled(llvm::StringRef name);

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
  Uniformity(llvm::Function& f, const llvm::Value* wi);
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
};

// Turns the clone into the block function: item loops between barriers.
// Returns an empty string on success, else why it could not.
// `u` may be null when there are no barriers.
std::string buildItemLoops(llvm::Function& f, llvm::Value* wi, const Uniformity* u, Runtime& rt,
                           const std::vector<llvm::Instruction*>& barriers);

// Points every use of an `extern __shared__` array at the work-item's
// dynamic shared memory (extern_shared.cc).
void rewriteExternShared(llvm::Module& m);

// The discovery compile's launch bounds, as vekcc reads them (launch_bounds.cc).
void applyLaunchBounds(llvm::Module& m);

// Runs the clean-up pipeline (SROA, EarlyCSE, InstCombine, SimplifyCFG) on f.
void simplify(llvm::Function& f);

}  // namespace vekpass

#endif  // VEK_EMU_BLOCKPASS_BLOCK_PASS_H
