// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vekcc {

namespace {

// Plain arrays so the signal handler can walk them without allocating.
constexpr int kMaxTemps = 32;
char gTemps[kMaxTemps][4096];
volatile sig_atomic_t gTempUsed[kMaxTemps];
char gPrivateDir[4096];
volatile sig_atomic_t gPrivateDirMade = 0;
// The same path as gPrivateDir, kept as a string for ordinary code; the signal handler reads only
// the array.
std::string gPrivateDirName;
std::string gTempBase;

// One record as getdents64 writes it. Names differ in length, so d_reclen, not sizeof, leads to
// the next record.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Empties the folder open as `fd` (depth-first, compilers' own folders too)
// with system calls only: no allocation, so it runs in a signal handler.
void emptyFolder(int fd, int depth) {
  // Records are read in place through a cast, so the buffer needs their alignment. Each level of
  // recursion has its own 4096 bytes of stack.
  alignas(LinuxDirent64) char buf[4096];
  // A pass that meets only "." and ".." ends the loop, so a folder with files usually takes two:
  // one deletes, the next finds nothing.
  for (int pass = 0; pass < 4; ++pass) {  // entries made while it was read
    bool any = false;
    lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const LinuxDirent64*>(buf + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        any = true;
        // Linux answers EISDIR for a folder, which is then emptied and removed below. A symbolic
        // link is itself unlinked, so its target stays.
        if (unlinkat(fd, name, 0) == 0 || errno != EISDIR) continue;
        if (depth < 8) {
          const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            emptyFolder(sub, depth + 1);
            close(sub);
          }
        }
        unlinkat(fd, name, AT_REMOVEDIR);
      }
    }
    if (!any) return;
  }
}

}  // namespace

void setTempBase(const std::string& dir) {
  gTempBase = dir;
}

bool ensurePrivateTempDir(std::string* why) {
  static std::string failure;
  if (gPrivateDirMade) return true;
  // The first failure is remembered: later calls give the same message without trying again.
  if (!failure.empty()) {
    *why = failure;
    return false;
  }
  // A TMPDIR that cannot be written is passed over for /tmp, as the
  // compilers themselves do.
  std::vector<std::string> bases;
  if (!gTempBase.empty()) bases.push_back(gTempBase);
  bases.emplace_back("/tmp");
  std::vector<char> buf;
  std::string base;
  for (const auto& b : bases) {
    base = b;
    const std::string pattern = b + "/vekcc-XXXXXX";
    // The limit counts the terminator: 4095 characters still fit in the 4096-byte array.
    if (pattern.size() >= sizeof gPrivateDir) {
      errno = ENAMETOOLONG;
      continue;
    }
    buf.assign(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) break;  // mode 0700
    buf.clear();
  }
  // An empty buf means that every base failed; errno and `base` then belong to the last one tried,
  // "/tmp".
  if (buf.empty()) {
    failure = "cannot create a temporary folder in '" + base + "': " + std::strerror(errno);
    *why = failure;
    return false;
  }
  gPrivateDirName = buf.data();
  std::memcpy(gPrivateDir, buf.data(), buf.size());
  // Set last, so a signal arriving earlier never makes removeTemps use a half-copied path.
  gPrivateDirMade = 1;
  return true;
}

const std::string& privateTempDir() {
  return gPrivateDirName;
}

std::string privateTemp(const std::string& name, const std::string& suffix, std::string* why) {
  if (!ensurePrivateTempDir(why)) return {};
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
  // "src/a.cc" becomes "a.cc".
  const std::string base = name.substr(name.rfind('/') + 1);
  std::string path = gPrivateDirName + "/" + base + ".vekcc-XXXXXX" + suffix;
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  // mkstemps creates the file, which reserves the name; the suffix length tells it where the six
  // X's end. The file needs no slot in gTemps, since it goes with the folder.
  const int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    *why = "cannot create a temporary file in '" + gPrivateDirName + "': " + std::strerror(errno);
    return {};
  }
  close(fd);
  return buf.data();
}

// Being in the folder of `near` keeps a later rename on one file system. For "out/a.o" and ".o"
// the pattern is "out/.a.o.vekcc-XXXXXX.o".
std::string makeTemp(const std::string& near, const std::string& suffix) {
  const size_t slash = near.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : near.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? near : near.substr(slash + 1);
  std::string path = dir + "." + base + ".vekcc-XXXXXX" + suffix;
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  close(fd);
  path = buf.data();
  for (int i = 0; i < kMaxTemps; ++i) {
    if (!gTempUsed[i] && path.size() < sizeof gTemps[i]) {
      std::memcpy(gTemps[i], path.c_str(), path.size() + 1);
      // Marked only after the path is copied, because removeTemps may interrupt here and unlinks
      // whatever is marked.
      gTempUsed[i] = 1;
      break;
    }
  }
  return path;
}

void forgetTemp(const std::string& path) {
  for (int i = 0; i < kMaxTemps; ++i)
    if (gTempUsed[i] && path == gTemps[i]) gTempUsed[i] = 0;
}

void removeTemps() {
  for (int i = 0; i < kMaxTemps; ++i) {
    if (gTempUsed[i]) unlink(gTemps[i]);
    gTempUsed[i] = 0;
  }
  if (!gPrivateDirMade) return;
  // A compiler still ending may add a file between the last look and rmdir.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(gPrivateDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;
    emptyFolder(fd, 0);
    close(fd);
    // A file added since emptyFolder makes rmdir fail, and the next attempt empties the folder
    // again.
    if (rmdir(gPrivateDir) == 0 || errno == ENOENT) break;
  }
  // With this and the slots cleared, a second call does nothing.
  gPrivateDirMade = 0;
}

}  // namespace vekcc
