// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "cache_stats.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cache.h"
#include "cache_limit.h"
#include "process.h"

namespace vekcc {

namespace {

// Keeps four cache counters in a small text file inside the cache folder, and prints or empties
// the cache on request. An update opens and locks the file, parses it, changes one number and
// rewrites the text in place; closing the descriptor releases the lock. Text that does not parse
// exactly counts as all zeros, so damage costs the statistics but does not fail a build.
constexpr char kMagic[] = "VEKCCST1\n";
// The order here must match the pointers in field and the values of CacheEvent, because one index
// selects all three.
constexpr const char* kNames[] = {"direct", "preprocessed", "misses", "not-stored"};

// Lets the counters be looped over by index; i must be below 4.
uint64_t* field(CacheCounts* c, size_t i) {
  uint64_t* fields[] = {&c->directHits, &c->preprocessedHits, &c->misses, &c->notStored};
  return fields[i];
}

std::string statsPath(const std::string& dir) {
  return dir + "/" + kCacheStatsFile;
}

// The counters file, opened and locked; -1 when it cannot be had (then
// nothing is counted: the counters never stop a build).
int openLocked(const std::string& dir, int flags) {
  const int fd = ::open(statsPath(dir).c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The checks look at the open descriptor, so they describe the very file that gets locked.
  // Writers take an exclusive lock to cover their read and rewrite, while readers share theirs.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      flock(fd, (flags & O_RDWR) ? LOCK_EX : LOCK_SH) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  char buf[512];
  // A well-formed file is at most 131 bytes, so a larger one may be cut short here and still fail
  // to parse.
  for (off_t at = 0; text.size() < 4096;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

void writeAll(int fd, const std::string& text) {
  // Emptying the file first keeps the tail of a longer old text from surviving. If writing then
  // stops halfway, the partial text fails to parse and counting restarts from zero.
  if (ftruncate(fd, 0) != 0) return;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Divides by 1024 until the value is below 1024 or the unit is TiB: 1536 gives "1.5 KiB (1536
// bytes)". The exact count is printed from n, not from the rounded double.
std::string humanBytes(uint64_t n) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  size_t u = 0;
  while (v >= 1024 && u + 1 < sizeof units / sizeof *units) v /= 1024, ++u;
  char buf[64];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s (%llu bytes)", v, units[u], static_cast<unsigned long long>(n));
  return buf;
}

}  // namespace

std::string formatCacheCounts(const CacheCounts& c) {
  std::string out = kMagic;
  // field needs a non-const object, hence the copy.
  CacheCounts copy = c;
  for (size_t i = 0; i < 4; ++i)
    out += std::string(kNames[i]) + " " + std::to_string(*field(&copy, i)) + "\n";
  return out;
}

// Accepts just the layout formatCacheCounts writes: the magic line, then the four names in order,
// each with one space, a decimal number and a newline.
bool parseCacheCounts(const std::string& text, CacheCounts* c) {
  const size_t magic = std::strlen(kMagic);
  if (text.compare(0, magic, kMagic) != 0) return false;
  // Filled in aside, so the caller's counts stay untouched when a later line is bad.
  CacheCounts read;
  size_t at = magic;
  for (size_t i = 0; i < 4; ++i) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string line = text.substr(at, eol - at);
    const std::string head = std::string(kNames[i]) + " ";
    // The number must have 1 to 20 digits; 20 is the length of the largest 64-bit value.
    if (line.compare(0, head.size(), head) != 0 || line.size() == head.size() ||
        line.size() > head.size() + 20)
      return false;
    uint64_t n = 0;
    for (size_t j = head.size(); j < line.size(); ++j) {
      const char d = line[j];
      if (d < '0' || d > '9' || n > (UINT64_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<uint64_t>(d - '0');
    }
    *field(&read, i) = n;
    at = eol + 1;
  }
  // Anything after the fourth line makes the whole text invalid.
  if (at != text.size()) return false;
  *c = read;
  return true;
}

// A missing, unavailable or malformed file reads as zeros, which the caller cannot tell from real
// zeros.
CacheCounts readCacheCounts(const std::string& dir) {
  CacheCounts c;
  const int fd = openLocked(dir, O_RDONLY);
  if (fd < 0) return c;
  if (!parseCacheCounts(readAll(fd), &c)) c = CacheCounts{};
  ::close(fd);
  return c;
}

// The exclusive lock is held from the read to the end of the write, so two builds counting at once
// do not lose an increment.
void countCacheEvent(const std::string& dir, CacheEvent e) {
  const int fd = openLocked(dir, O_RDWR | O_CREAT);
  if (fd < 0) return;
  CacheCounts c;
  if (!parseCacheCounts(readAll(fd), &c)) c = CacheCounts{};  // damaged: start again
  uint64_t* n = field(&c, static_cast<size_t>(e));
  if (*n < UINT64_MAX) ++*n;
  writeAll(fd, formatCacheCounts(c));
  ::close(fd);
}

// Overwrites the file with zeros instead of unlinking it, so a process already waiting for the
// lock goes on to count in the same file.
void resetCacheCounts(const std::string& dir) {
  const int fd = openLocked(dir, O_RDWR | O_CREAT);
  if (fd < 0) return;
  writeAll(fd, formatCacheCounts(CacheCounts{}));
  ::close(fd);
}

int showCache(bool off, uint64_t limit) {
  const CodeObjectCache cache = CodeObjectCache::open(off);
  if (!cache.enabled()) {
    std::printf(
        "cache: off (VEKCC_NO_CACHE is set, or no private folder under $XDG_CACHE_HOME or ~/.cache)\n");
    return 0;
  }
  const CacheUsage u = cacheUsage(cache.dir());
  // The folder scan and the counters are read one after the other, so a build running meanwhile
  // can make the two disagree slightly.
  const CacheCounts c = readCacheCounts(cache.dir());
  const uint64_t hits = c.directHits + c.preprocessedHits;
  std::printf("cache directory  %s\n", cache.dir().c_str());
  std::printf("size             %s\n", humanBytes(u.bytes).c_str());
  std::printf("limit            %s\n", limit ? humanBytes(limit).c_str() : "none (VEKCC_CACHE_SIZE=0)");
  std::printf("files            %llu (%llu code objects, %llu manifests)\n",
              static_cast<unsigned long long>(u.files), static_cast<unsigned long long>(u.entries),
              static_cast<unsigned long long>(u.manifests));
  std::printf("hits             %llu (%llu direct, %llu preprocessed)\n",
              static_cast<unsigned long long>(hits), static_cast<unsigned long long>(c.directHits),
              static_cast<unsigned long long>(c.preprocessedHits));
  std::printf("misses           %llu\n", static_cast<unsigned long long>(c.misses));
  std::printf("not stored       %llu (an input changed during the build)\n",
              static_cast<unsigned long long>(c.notStored));
  return 0;
}

int clearCache(bool off) {
  const CodeObjectCache cache = CodeObjectCache::open(off);
  if (!cache.enabled()) {
    std::printf("cache: off, nothing to empty\n");
    return 0;
  }
  // This also zeroes the counters. The totals printed below come from the scan made before the
  // deletions.
  const CacheUsage u = emptyCache(cache.dir());
  std::printf("emptied %s: %llu files, %s\n", cache.dir().c_str(), static_cast<unsigned long long>(u.files),
              humanBytes(u.bytes).c_str());
  return 0;
}

}  // namespace vekcc
