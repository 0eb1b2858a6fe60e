// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module/kernel.h"

#include "arch.h"

namespace vekemu {

// Works out whether a kernel's architecture list covers a device, and keeps the answer per device
// ordinal in two bit masks.
bool archsCover(const std::vector<std::string>& archs, const std::string& deviceArch) {
  return bestArchMatch(archs, deviceArch) >= 0;
}

bool Kernel::hasCodeFor(const Device& d) const {
  const uint32_t bit = 1u << d.ordinal;
  if (archChecked_.load(std::memory_order_acquire) & bit) return (archCovered_.load() & bit) != 0;
  const bool ok = archsCover(archs, d.arch);
  // Set before the checked bit is released, so a reader that sees that bit sees this one too.
  if (ok) archCovered_.fetch_or(bit);
  archChecked_.fetch_or(bit, std::memory_order_release);
  return ok;
}

}  // namespace vekemu
