// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A kernel the runtime can launch: registered from the executable's fat
// binaries or found in a loaded module.
#ifndef VEK_EMU_SRC_MODULE_KERNEL_H
#define VEK_EMU_SRC_MODULE_KERNEL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "vek/vek_runtime.h"

namespace vekemu {

struct Kernel {
  std::string name;
  const __vekKernelInfo* info = nullptr;
  // Registered kernels: the architectures their fat binary holds code for.
  std::vector<std::string> archs;
  // Module kernels: the module and the device it was loaded on. The image
  // stays mapped while a queued launch still holds the kernel.
  uint64_t module = 0;
  int moduleDevice = -1;
  std::shared_ptr<void> image;

  // Settable attributes. -1: not set (the default applies).
  std::atomic<int> maxDynamicShared{-1};
  std::atomic<int> carveout{-1};
  std::atomic<int> bankConfig{vekSharedMemBankSizeDefault};

 private:
  mutable std::atomic<uint32_t> archChecked_{0};
  mutable std::atomic<uint32_t> archCovered_{0};

 public:
  // Whether the fat binary covers a device, worked out once per device.
  bool hasCodeFor(const Device& d) const;

  uint32_t staticShared() const { return info->staticSharedBytes; }
  int maxDynamicSharedLimit() const {
    const int v = maxDynamicShared.load(std::memory_order_relaxed);
    // A static part over the limit (a registration vekcc did not check)
    // leaves nothing for the dynamic part, never less.
    return v >= 0 ? v
           : info->staticSharedBytes >= kSharedMemPerBlock
               ? 0
               : static_cast<int>(kSharedMemPerBlock - info->staticSharedBytes);
  }
  uint32_t maxThreads() const {
    return info->maxThreadsPerBlock == 0 || info->maxThreadsPerBlock > kMaxThreadsPerBlock
               ? kMaxThreadsPerBlock
               : info->maxThreadsPerBlock;
  }
};

// True when a fat binary built for `archs` holds code for `deviceArch`:
// its exact base name, or its generic family.
bool archsCover(const std::vector<std::string>& archs, const std::string& deviceArch);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MODULE_KERNEL_H
