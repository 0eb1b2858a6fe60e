// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block function's stages after the uniformity marks, in the order the
// block pass runs them; each is also a pass of its own (stage_passes.cc).
#include "block_pass.h"
#include "marks.h"

using namespace llvm;

namespace vekpass {

std::string buildItemLoops(Function& f, Runtime& rt) {
  using Stage = std::string (*)(Function&, Runtime&);
  for (Stage stage : {isolateRegions, emitItemLoops, privatise, strideLoops, trimRegions}) {
    std::string why = stage(f, rt);
    if (!why.empty()) return why;
  }
  marks::strip(f);
  return "";
}

}  // namespace vekpass
