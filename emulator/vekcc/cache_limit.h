// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache's size: a limit (VEKCC_CACHE_SIZE) kept by removing the least
// recently used files after each store. A hit marks its entry and its
// manifest used (their modification time), so what builds still ask for
// stays. Everything in the cache folder but the counters counts.
#ifndef VEK_EMU_VEKCC_CACHE_LIMIT_H
#define VEK_EMU_VEKCC_CACHE_LIMIT_H

#include <cstdint>
#include <string>

namespace vekcc {

constexpr uint64_t kDefaultCacheLimit = uint64_t{1} << 30;  // 1 GiB: about 2,500 code objects
constexpr const char* kCacheLimitSetting = "VEKCC_CACHE_SIZE";

// "0" (no limit), or a whole number of bytes with an optional K, M or G
// (powers of 1024). False for anything else.
bool parseCacheSize(const std::string& text, uint64_t* bytes);

struct CacheUsage {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t entries = 0;    // code objects (.code)
  uint64_t manifests = 0;  // direct-mode records (.manifest)
};
CacheUsage cacheUsage(const std::string& dir);

// Marks a cache file as used now.
void markUsed(const std::string& path);

// When the folder holds more than `limit` bytes, removes its least recently
// used files until it holds at most 90% of it (so the next stores do not
// each clean up again). Returns the files removed.
uint64_t trimCache(const std::string& dir, uint64_t limit);

// Removes every file of the cache; returns what was there.
CacheUsage emptyCache(const std::string& dir);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_CACHE_LIMIT_H
