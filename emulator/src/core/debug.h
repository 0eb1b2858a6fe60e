// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Debug logging by category, switched on with VEK_EMU_DEBUG=api,launch,...
#ifndef VEK_EMU_SRC_CORE_DEBUG_H
#define VEK_EMU_SRC_CORE_DEBUG_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vekemu {

enum class DebugCat : uint32_t {
  Api = 1u << 0,
  Launch = 1u << 1,
  Memory = 1u << 2,
  Stream = 1u << 3,
  Module = 1u << 4,
  Init = 1u << 5,
  Spread = 1u << 6,
};

extern std::atomic<uint32_t> gDebugMask;

inline bool debugOn(DebugCat c) {
  return (gDebugMask.load(std::memory_order_relaxed) & static_cast<uint32_t>(c)) != 0;
}

// Parses a comma list of category names ("all" for every one); false and
// `bad` set to the first unknown word otherwise.
bool parseDebugCategories(const std::string& list, uint32_t* mask, std::string* bad);

void debugLog(DebugCat c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_DEBUG_H
