// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "codefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace vekemu::codeobj {

namespace {

// Reads a whole regular file into a string and can stamp its identity. The type is checked twice,
// by path before opening and by descriptor afterwards, and the size from the second check fixes
// how much is read. Failures go through helpers or inline messages that set a one-line reason, and
// those after the open close the descriptor first or on the way out.
const char* kindOf(mode_t m) {
  if (S_ISDIR(m)) return "a directory, ";
  if (S_ISFIFO(m)) return "a named pipe, ";
  if (S_ISSOCK(m)) return "a socket, ";
  if (S_ISCHR(m)) return "a character device, ";
  if (S_ISBLK(m)) return "a block device, ";
  return "";
}

vekError_t notRegular(const char* path, mode_t m, std::string* why) {
  *why = std::string("\"") + path + "\" is " + kindOf(m) + "not a regular file";
  return vekErrorInvalidValue;
}

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds fold into one count: 2 s and 5 ns become 2000000005.
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

vekError_t openFailed(const char* path, int err, std::string* why) {
  *why = std::string("cannot open \"") + path + "\": " + std::strerror(err);
  // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
  return err == ENOENT || err == ENOTDIR ? vekErrorFileNotFound : vekErrorOperatingSystem;
}

}  // namespace

vekError_t readFile(const char* path, std::string* bytes, std::string* why, FileStamp* stamp) {
  // stat first: opening a device or a pipe can block or act on it.
  struct stat st;
  if (stat(path, &st) != 0) return openFailed(path, errno, why);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode, why);
  // O_NONBLOCK in case the path was swapped for a pipe since the stat.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return openFailed(path, errno, why);
  // This asks the descriptor, not the path, so the type and size checked belong to the file that
  // is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t m = st.st_mode;
    close(fd);
    return notRegular(path, m, why);
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    *why = std::string("\"") + path + "\" has " + std::to_string(st.st_size) +
           " bytes, more than any code object (at most " + std::to_string(kMaxFileBytes) + ")";
    return vekErrorInvalidImage;
  }
  try {
    // Sized once from fstat: growing the buffer in steps costs more than the read.
    bytes->resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    close(fd);
    *why = std::string("no memory to read \"") + path + "\" (" + std::to_string(st.st_size) + " bytes)";
    return vekErrorOutOfMemory;
  }
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full or
  // the file ends.
  while (got < bytes->size()) {
    const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved for the message.
      const int err = errno;
      close(fd);
      *why = std::string("cannot read \"") + path + "\": " + std::strerror(err);
      return vekErrorOperatingSystem;
    }
    if (n == 0) break;  // shrank while we read
    got += static_cast<size_t>(n);
  }
  // Drops the zero-filled tail left when the file ended early.
  bytes->resize(got);
  if (stamp) {
    const FileStamp before = stampOf(st);
    struct stat after;
    *stamp = before;
    // A file that grew is read only up to its first size, but its second stamp then differs; the
    // byte count catches a short read.
    stamp->stable = fstat(fd, &after) == 0 && stampOf(after) == before && got == before.size;
  }
  close(fd);
  return vekSuccess;
}

}  // namespace vekemu::codeobj
