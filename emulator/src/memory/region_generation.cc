// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory/region_generation.h"

#include <atomic>

namespace vekemu {

namespace {
std::atomic<uint64_t> gGeneration{1};
}  // namespace

void regionsChanged() {
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t regionGeneration() {
  return gGeneration.load(std::memory_order_acquire);
}

}  // namespace vekemu
