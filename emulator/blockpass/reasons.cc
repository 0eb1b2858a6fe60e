// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// How reasons name places and kernels.
#include "reasons.h"

#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/DebugInfoMetadata.h"

using namespace llvm;

namespace vekpass {

std::string where(const Instruction* i) {
  if (!i) return "";
  const DebugLoc& dl = i->getDebugLoc();
  if (!dl || dl.getLine() == 0) return "";
  const DISubprogram* sp = i->getFunction() ? i->getFunction()->getSubprogram() : nullptr;
  if (!sp || !sp->getUnit() || sp->getUnit()->getEmissionKind() == DICompileUnit::NoDebug) return "";
  std::string file;
  if (auto* scope = dyn_cast_or_null<DIScope>(dl.getScope())) file = scope->getFilename().str();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return " at " + (file.empty() ? std::string("line ") : file + ":") + std::to_string(dl.getLine());
}

std::string whereInKernel(const Instruction* i) {
  // Also covers a null i, which the next line would dereference.
  if (where(i).empty()) return "";
  const DILocation* loc = i->getDebugLoc().get();
  // Climbs from the innermost inlined location towards the kernel, stopping at the first one
  // outside the runtime's headers or at the outermost.
  while (loc && loc->getInlinedAt() &&
         (loc->getFilename().contains("vek/detail/") || loc->getFilename().endswith("vek_runtime.h")))
    loc = loc->getInlinedAt();
  if (!loc || loc == i->getDebugLoc().get()) return where(i);
  if (loc->getLine() == 0) return "";
  std::string file = loc->getFilename().str();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return " at " + file + ":" + std::to_string(loc->getLine());
}

// Without a subprogram the location stays empty; with one, LLVM's verifier wants a location on
// calls that could be inlined.
DebugLoc line0(Function& f) {
  if (DISubprogram* sp = f.getSubprogram()) return DILocation::get(f.getContext(), 0, 0, sp);
  return DebugLoc();
}

std::string demangled(StringRef name) {
  return demangle(name.str());
}

}  // namespace vekpass
