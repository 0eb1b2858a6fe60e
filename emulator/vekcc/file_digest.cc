// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cache_limit.h"
#include "process.h"
#include "temp_files.h"

namespace vekcc {

namespace {

// A stamp that a rewrite could keep: on file systems with nanosecond
// times, one of the kernel's coarse clock ticks (well under 100 ms); on those
// with whole seconds (no nanoseconds in either time), two seconds.
int64_t settleNs(const FileStamp& s) {
  const bool wholeSeconds = s.mtimeNs % 1'000'000'000 == 0 && s.ctimeNs % 1'000'000'000 == 0;
  return wholeSeconds ? 2'000'000'000 : 100'000'000;
}

int64_t ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// Follows symbolic links, so the stamp describes the target. Anything but a regular file gives
// false and leaves the stamp unwritten.
bool stampOf(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp->dev = st.st_dev;
  stamp->ino = st.st_ino;
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->mtimeNs = ns(st.st_mtim);
  stamp->ctimeNs = ns(st.st_ctim);
  return true;
}

int64_t realTimeNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return ns(now);
}

// Both times must be old enough, since a program can set the modification time back but doing so
// updates the change time. One second after a write, a stamp with nanoseconds is settled and a
// whole-second one is not. A time later than whenNs never counts as settled.
bool stampSettledAt(const FileStamp& stamp, int64_t whenNs) {
  const int64_t settle = settleNs(stamp);
  return whenNs - stamp.mtimeNs >= settle && whenNs - stamp.ctimeNs >= settle;
}

bool stampSettled(const FileStamp& stamp) {
  return stampSettledAt(stamp, realTimeNs());
}

// Appends the content to text when given, without clearing it first. If a read fails, digest is
// untouched but text may already hold part of the file.
bool digestFile(const std::string& path, Digest* digest, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  vekemu::Sha256 h;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    h.update(buf.data(), static_cast<size_t>(n));
    if (text) text->append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (ok) *digest = h.digest();
  return ok;
}

// Returns whether the digest is known, not whether it was remembered: failing to write the memo
// still gives true. The memo's name covers both path and stamp, so a changed stamp leads to a
// different memo and old ones need no invalidation.
bool rememberedDigest(const std::string& cacheDir, const std::string& path, Digest* digest) {
  FileStamp stamp;
  if (cacheDir.empty() || !stampOf(path, &stamp)) return digestFile(path, digest);
  vekemu::Sha256 name;
  name.field("digest of " + path);
  name.update(&stamp, sizeof stamp);
  const std::string memo = cacheDir + "/" + name.hex() + ".digest";
  std::vector<uint8_t> kept;
  // A memo of the wrong length is treated as absent, and the file is hashed again.
  if (readFile(memo, &kept) && kept.size() == digest->size()) {
    std::memcpy(digest->data(), kept.data(), kept.size());
    markUsed(memo);  // read by every build: the cache's clean-up keeps it
    return true;
  }
  if (!digestFile(path, digest)) return false;
  FileStamp after;
  // The first stamp was taken before hashing. If the file is too fresh, or its stamp differs now,
  // the digest is returned but not kept, as a memo could tie this stamp to other content.
  if (!stampSettled(stamp) || !stampOf(path, &after) || !(after == stamp)) return true;
  const std::string tmp = makeTemp(memo, ".digest");  // mkstemp: mode 0600
  if (tmp.empty()) return true;
  // Renaming a finished temporary means a concurrent build finds either no memo or a complete one.
  if (!writeFile(tmp, digest->data(), digest->size()) || rename(tmp.c_str(), memo.c_str()) != 0)
    unlink(tmp.c_str());
  forgetTemp(tmp);
  return true;
}

std::string hexOf(const Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Accepts only the lowercase form hexOf writes, at exact length: "a7" gives 10 * 16 + 7 = 167. A
// bad digit returns false after earlier bytes of d have been overwritten.
bool digestFromHex(const std::string& hex, Digest* d) {
  if (hex.size() != d->size() * 2) return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < d->size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*d)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace vekcc
