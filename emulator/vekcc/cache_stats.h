// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache's counters (hits by kind, misses, results not stored), kept in
// one small file of the cache folder under a lock, and the two commands
// that show the cache (--vekcc-cache-stats) and empty it
// (--vekcc-cache-clear).
#ifndef VEK_EMU_VEKCC_CACHE_STATS_H
#define VEK_EMU_VEKCC_CACHE_STATS_H

#include <cstdint>
#include <string>

namespace vekcc {

constexpr const char* kCacheStatsFile = "stats";

struct CacheCounts {
  uint64_t directHits = 0;        // found from the source and its includes, no compiler run
  uint64_t preprocessedHits = 0;  // found after preprocessing
  uint64_t misses = 0;            // compiled
  uint64_t notStored = 0;         // compiled, but an input changed during the build
};

enum class CacheEvent { DirectHit, PreprocessedHit, Miss, NotStored };

// The counters' text form; false for anything else (read as all zero).
std::string formatCacheCounts(const CacheCounts& c);
bool parseCacheCounts(const std::string& text, CacheCounts* c);

CacheCounts readCacheCounts(const std::string& dir);
void countCacheEvent(const std::string& dir, CacheEvent e);
void resetCacheCounts(const std::string& dir);

// The commands: an exit status; the report goes to stdout. `off`:
// VEKCC_NO_CACHE=1; `limit`: the cache's limit (0: none).
int showCache(bool off, uint64_t limit);
int clearCache(bool off);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_CACHE_STATS_H
