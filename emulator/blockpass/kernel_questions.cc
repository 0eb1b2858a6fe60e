// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The kernel language header's questions about each kernel, found and
// answered. The kernel itself is left as it is: the fiber path and the
// host's kernel handle use it.
#include "kernel_questions.h"

#include <string>

#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;

namespace vekpass {

namespace {

constexpr const char* kBlockOf = "__vek_block_of";
constexpr const char* kFiberReason = "__vek_fiber_reason";

// Gives null when there is not exactly one argument or when it is no function once casts and
// aliases are stripped, such as a pointer loaded at run time. answer() then falls back to fixed
// values.
Function* kernelOf(CallBase* call) {
  if (call->arg_size() != 1) return nullptr;
  return dyn_cast<Function>(call->getArgOperand(0)->stripPointerCastsAndAliases());
}

}  // namespace

KernelQuestions::KernelQuestions(Module& m)
    : m_(m), blockOf_(m.getFunction(kBlockOf)), fiberReason_(m.getFunction(kFiberReason)) {
  for (Function* f : {blockOf_, fiberReason_}) {
    if (!f) continue;
    // A call that merely passes f as an argument is a user too, so the called operand is compared
    // before the call counts as a question.
    for (User* u : f->users()) {
      auto* call = dyn_cast<CallBase>(u);
      if (!call || call->getCalledOperand()->stripPointerCasts() != f) continue;
      questions_.push_back(call);
      // insert keeps an existing entry, so a kernel asked about twice stays paired with its first
      // call, while questions_ holds both.
      if (Function* k = kernelOf(call)) kernels_.insert({k, call});
    }
  }
}

// Erases the calls that kernels() also points to. remark() reads its question when the kernel is
// only a declaration, so it has to run before this.
void KernelQuestions::answer(std::map<Function*, Outcome>& outcomes) {
  std::map<std::string, Constant*> texts;
  auto reasonText = [&](const std::string& text, Type* type) {
    // A reference into the map: filling g caches the global, and kernels with the same reason
    // share one string.
    Constant*& g = texts[text];
    if (!g) {
      IRBuilder<> b(m_.getContext());
      g = b.CreateGlobalString(text, "vek.fiber.reason", 0, &m_);
    }
    return ConstantExpr::getPointerCast(g, type);
  };
  for (CallBase* call : questions_) {
    Function* k = kernelOf(call);
    const bool isBlockOf = call->getCalledOperand()->stripPointerCasts() == blockOf_;
    Type* t = call->getType();
    Value* answer;
    if (!k) {
      answer =
          isBlockOf ? Constant::getNullValue(t) : reasonText("internal: kernel not known when compiled", t);
    } else {
      // A kernel without an entry gets a default-constructed Outcome here.
      const Outcome& o = outcomes[k];
      if (isBlockOf)
        answer = ConstantExpr::getPointerCast(o.block ? o.block : k, t);
      else
        answer = o.block ? Constant::getNullValue(t) : reasonText(o.reason, t);
    }
    call->replaceAllUsesWith(answer);
    // An invoke ends its block, so a branch to the normal destination must take its place before
    // it is erased.
    if (auto* inv = dyn_cast<InvokeInst>(call)) BranchInst::Create(inv->getNormalDest(), inv);
    call->eraseFromParent();
  }
}

void remark(Function& kernel, const Outcome& o, CallBase* question) {
  const std::string head = "kernel " + demangled(kernel.getName()) + ": ";
  // A kernel of another file has no blocks: the remark goes to the question.
  Function& in = kernel.isDeclaration() ? *question->getFunction() : kernel;
  const Value* region = kernel.isDeclaration() ? question->getParent() : &kernel.getEntryBlock();
  // The outcome's own location wins, then the kernel's subprogram; a declaration without the
  // former uses the question's line.
  DiagnosticLocation loc = o.at ? DiagnosticLocation(o.at) : DiagnosticLocation(kernel.getSubprogram());
  if (kernel.isDeclaration() && !o.at) loc = DiagnosticLocation(question->getDebugLoc());
  OptimizationRemarkEmitter ore(&in);
  // The emitter calls the lambda only when remarks are enabled, so the message is otherwise not
  // built.
  if (o.block)
    ore.emit([&] {
      return OptimizationRemark(kPassName, "BlockFunction", loc, region) << head << "block function";
    });
  else
    ore.emit([&] {
      return OptimizationRemarkMissed(kPassName, "Fibers", loc, region) << head << "fibers: " << o.reason;
    });
}

}  // namespace vekpass
