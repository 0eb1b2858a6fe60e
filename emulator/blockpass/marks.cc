// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The stages' marks, as metadata kinds of the module's context.
#include "marks.h"

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace vekpass {
namespace marks {

// Keeps two kinds of marks on instructions as metadata. Divergence is an empty node whose mere
// presence is the answer, while a role is a node holding one string. Setting a mark again replaces
// the earlier one, and after strip both kinds read as unset.
void setDivergent(Instruction& i) {
  i.setMetadata(kDivergentKind, MDNode::get(i.getContext(), {}));
}

bool divergent(const Instruction& i) {
  return i.getMetadata(kDivergentKind) != nullptr;
}

void setRole(Instruction& i, StringRef role) {
  i.setMetadata(kRoleKind, MDNode::get(i.getContext(), {MDString::get(i.getContext(), role)}));
}

StringRef role(const Instruction& i) {
  const MDNode* n = i.getMetadata(kRoleKind);
  // A missing or oddly shaped node reads as an empty role, the same as no mark.
  if (!n || n->getNumOperands() != 1) return "";
  const auto* s = dyn_cast<MDString>(n->getOperand(0));
  return s ? s->getString() : "";
}

Instruction* find(Function& f, StringRef r) {
  for (Instruction& i : instructions(f))
    if (role(i) == r) return &i;
  return nullptr;
}

// The terminator's role decides for the whole block; a block still without a terminator counts as
// kernel code.
bool inSkeleton(const BasicBlock& b) {
  const Instruction* t = b.getTerminator();
  return t && !role(*t).empty();
}

void strip(Function& f) {
  // Looked up once by name, so the loop works with plain numbers.
  const unsigned divergentKind = f.getContext().getMDKindID(kDivergentKind);
  const unsigned roleKind = f.getContext().getMDKindID(kRoleKind);
  for (Instruction& i : instructions(f)) {
    i.setMetadata(divergentKind, nullptr);
    i.setMetadata(roleKind, nullptr);
  }
}

}  // namespace marks
}  // namespace vekpass
