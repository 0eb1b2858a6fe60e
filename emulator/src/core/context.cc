// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/context.h"

namespace vekemu {

namespace {
thread_local uint64_t tCurrentContext = 0;
}  // namespace

HandleTable<Context>& contextTable() {
  static auto* t = new HandleTable<Context>(HandleKind::Context);
  return *t;
}

uint64_t currentContext() {
  return tCurrentContext;
}

void setCurrentContext(uint64_t h) {
  tCurrentContext = h;
}

}  // namespace vekemu
