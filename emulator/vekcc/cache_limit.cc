// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "cache_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "cache_stats.h"

namespace vekcc {

namespace {

// Measures a cache folder and keeps it under a byte limit by deleting files in order of last use,
// with the modification time standing for the last use. Measuring, trimming and emptying all start
// from one directory scan, which leaves the counters file out; markUsed moves a file to the far
// end of the removal order. No lock covers the scan and the deletions, so another process may add
// or remove files in between.
bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

struct CacheFile {
  std::string path;
  uint64_t bytes;
  int64_t usedNs;
};

// The cache's own regular files (never what a link inside it points at).
std::vector<CacheFile> cacheFiles(const std::string& dir, CacheUsage* usage) {
  std::vector<CacheFile> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == kCacheStatsFile) continue;
    struct stat st;
    const std::string p = dir + "/" + name;
    // lstat describes a link itself, so links fail the regular-file test. A file that vanished
    // after readdir named it is skipped too.
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const uint64_t bytes = static_cast<uint64_t>(st.st_size);
    out.push_back({p, bytes, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    if (usage) {
      usage->bytes += bytes;
      ++usage->files;
      // Dot-files add to the bytes and files but are not counted as entries or manifests, so those
      // two need not sum to files.
      if (name[0] != '.' && endsWith(name, ".code")) ++usage->entries;
      if (name[0] != '.' && endsWith(name, ".manifest")) ++usage->manifests;
    }
  }
  closedir(d);
  return out;
}

}  // namespace

bool parseCacheSize(const std::string& text, uint64_t* bytes) {
  if (text.empty() || text.size() > 24) return false;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K")
    shift = 10;
  else if (unit == "M")
    shift = 20;
  else if (unit == "G")
    shift = 30;
  else if (!unit.empty())
    return false;
  uint64_t n = 0;
  for (size_t i = 0; i < digits; ++i) {
    // The bound leaves room for n * 10 + 9, so no digit can wrap the value.
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // Refuses a number whose high bits the shift would drop: with G the largest accepted is
  // 17179869183.
  if (shift && n > (UINT64_MAX >> shift)) return false;
  *bytes = n << shift;
  return true;
}

CacheUsage cacheUsage(const std::string& dir) {
  CacheUsage u;
  cacheFiles(dir, &u);
  return u;
}

void markUsed(const std::string& path) {
  // UTIME_OMIT leaves the access time alone and UTIME_NOW takes the current time; both ignore
  // tv_sec. A failure is ignored and merely leaves the file with its older time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

uint64_t trimCache(const std::string& dir, uint64_t limit) {
  if (limit == 0) return 0;
  CacheUsage u;
  std::vector<CacheFile> files = cacheFiles(dir, &u);
  if (u.bytes <= limit) return 0;
  // Oldest use first; the path breaks ties so concurrent clean-ups agree.
  std::sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
    return std::tie(a.usedNs, a.path) < std::tie(b.usedNs, b.path);
  });
  // Dividing first cannot overflow: a limit of 1000 gives 900. A limit below 10 gives 0, so every
  // file is then up for removal.
  const uint64_t target = limit / 10 * 9;
  uint64_t removed = 0, bytes = u.bytes;
  for (const CacheFile& f : files) {
    if (bytes <= target) break;
    if (unlink(f.path.c_str()) == 0) ++removed;
    bytes -= f.bytes;  // removed here or by another vekcc
  }
  return removed;
}

CacheUsage emptyCache(const std::string& dir) {
  CacheUsage u;
  for (const CacheFile& f : cacheFiles(dir, &u)) unlink(f.path.c_str());
  resetCacheCounts(dir);
  return u;
}

}  // namespace vekcc
