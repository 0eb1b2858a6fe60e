// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for vekcc's cache counters (the cache folder's `stats`)
// and its size setting: vekcc::parseCacheCounts and parseCacheSize. Counters
// read back are what formatCacheCounts writes; a refused file leaves them
// as they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cache_limit.h"
#include "cache_stats.h"
#include "fuzz_check.h"

namespace {

bool same(const vekcc::CacheCounts& a, const vekcc::CacheCounts& b) {
  return a.directHits == b.directHits && a.preprocessedHits == b.preprocessedHits && a.misses == b.misses &&
         a.notStored == b.notStored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vekcc::CacheCounts c{1, 2, 3, 4};
  if (!vekcc::parseCacheCounts(text, &c)) {
    VEK_FUZZ_CHECK(same(c, vekcc::CacheCounts{1, 2, 3, 4}));
  } else {
    const std::string again = vekcc::formatCacheCounts(c);
    vekcc::CacheCounts reread;
    VEK_FUZZ_CHECK(vekcc::parseCacheCounts(again, &reread) && same(c, reread));
    VEK_FUZZ_CHECK(again.size() <= text.size());  // no leading zeros are added
  }

  uint64_t bytes = 7;
  if (!vekcc::parseCacheSize(text, &bytes)) {
    VEK_FUZZ_CHECK(bytes == 7);
  } else {
    // Digits and at most one unit letter; the value fits and is the digits' times the unit.
    VEK_FUZZ_CHECK(!text.empty() && text[0] >= '0' && text[0] <= '9');
    const char last = text.back();
    const int shift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
    const std::string digits = shift ? text.substr(0, text.size() - 1) : text;
    uint64_t n = 0;
    for (char d : digits) {
      VEK_FUZZ_CHECK(d >= '0' && d <= '9');
      n = n * 10 + static_cast<uint64_t>(d - '0');
    }
    VEK_FUZZ_CHECK(n <= (UINT64_MAX >> shift) && bytes == n << shift);
  }
  return 0;
}
