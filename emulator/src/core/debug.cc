// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/debug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/text.h"

namespace vekemu {

// Maps debug category names to mask bits and prints log lines to standard error. One table, kCats,
// serves both directions: parsing turns names into bits, and printing turns a category into its
// name. The mask starts at 0, and debugLog does not consult it, so callers test debugOn first.
std::atomic<uint32_t> gDebugMask{0};

namespace {

struct CatName {
  const char* name;
  DebugCat cat;
};
const CatName kCats[] = {{"api", DebugCat::Api},       {"launch", DebugCat::Launch},
                         {"memory", DebugCat::Memory}, {"stream", DebugCat::Stream},
                         {"module", DebugCat::Module}, {"init", DebugCat::Init},
                         {"spread", DebugCat::Spread}};

const char* catName(DebugCat c) {
  for (const auto& n : kCats)
    if (n.cat == c) return n.name;
  return "?";
}

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The mask is written only if every word is known. For "api,foo" it stays unchanged, bad becomes
// "foo" and the result is false.
bool parseDebugCategories(const std::string& list, uint32_t* mask, std::string* bad) {
  uint32_t m = 0;
  for (const std::string& word : splitCommas(list)) {
    bool found = false;
    if (word == "all") {
      m = ~0u;
      found = true;
    }
    for (const auto& n : kCats)
      if (word == n.name) {
        m |= static_cast<uint32_t>(n.cat);
        found = true;
      }
    if (!found) {
      *bad = word;
      return false;
    }
  }
  *mask = m;
  return true;
}

void debugLog(DebugCat c, const char* fmt, ...) {
  // A longer message is cut to 1023 characters plus the terminating zero.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // Formatting used a local buffer, so the lock covers only the print and keeps lines from
  // different threads apart.
  std::lock_guard<std::mutex> lock(logMutex());
  fprintf(stderr, "vek[%s]: %s\n", catName(c), buf);
}

}  // namespace vekemu
