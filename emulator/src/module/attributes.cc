// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module/attributes.h"

#include <cstring>
#include <string>

#include "core/errors.h"

namespace vekemu {

// Reports a kernel's attributes and stores the ones a program may set. The setters check a value
// and then store it in the kernel's atomic fields, so a refused value leaves the earlier setting
// in place. The fill reads the dynamic shared memory limit and the carve-out back from there; its
// other numbers are constants or come from the kernel's own info.
void fillAttributes(const Kernel& k, vekFuncAttributes* a) {
  std::memset(a, 0, sizeof *a);
  a->binaryVersion = 10;
  a->cacheModeCA = 0;
  a->constSizeBytes = 0;
  a->localSizeBytes = 0;
  a->maxDynamicSharedSizeBytes = k.maxDynamicSharedLimit();
  a->maxThreadsPerBlock = static_cast<int>(k.maxThreads());
  // Work-items are host code; report a register budget that fits 1024 items.
  a->numRegs = 32;
  a->preferredShmemCarveout = k.carveout.load();
  a->ptxVersion = 10;
  a->sharedSizeBytes = k.staticShared();
}

vekError_t setAttribute(Kernel& k, vekFuncAttribute attr, int value) {
  switch (attr) {
    case vekFuncAttributeMaxDynamicSharedMemorySize: {
      // The static size is unsigned, so subtracting one larger than the block would wrap round;
      // testing first gives a limit of 0, and 0 is then the one value accepted.
      const int limit = k.staticShared() >= kSharedMemPerBlock
                            ? 0
                            : static_cast<int>(kSharedMemPerBlock - k.staticShared());
      VEK_RETURN_IF(
          value < 0 || value > limit, vekErrorInvalidValue,
          "dynamic shared memory size " + std::to_string(value) + " is outside 0.." + std::to_string(limit));
      k.maxDynamicShared.store(value);
      return vekSuccess;
    }
    case vekFuncAttributePreferredSharedMemoryCarveout:
      // -1 is the field's initial value, so storing it returns the carve-out to not set.
      VEK_RETURN_IF(value < -1 || value > 100, vekErrorInvalidValue,
                    "carve-out " + std::to_string(value) + " is neither -1 nor a percentage 0..100");
      k.carveout.store(value);
      return vekSuccess;
    default:
      break;
  }
  // Attributes without a case above end here.
  VEK_RETURN_IF(true, vekErrorInvalidValue, "attribute " + std::to_string(attr) + " cannot be set");
}

vekError_t setSharedMemConfig(Kernel& k, int config) {
  VEK_RETURN_IF(config < vekSharedMemBankSizeDefault || config > vekSharedMemBankSizeEightByte,
                vekErrorInvalidValue, "bank size " + std::to_string(config) + " is not 0, 1 or 2");
  // Banks do not exist on the host; the setting is kept and reported only.
  k.bankConfig.store(config);
  return vekSuccess;
}

}  // namespace vekemu
