// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Part of harness_probe: with PROBE_CAPTURE_EXISTS set to a folder, stat()
// reports a regular file for every six-letter name in that folder, so that
// the child-process runner meets a capture file that already exists (its
// names are random, so no real file could be put in their way). Every other
// path goes to the C library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int stat(const char* path, struct stat* buf) {
  using StatFn = int (*)(const char*, struct stat*);
  static const StatFn next = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "stat"));
  const char* folder = std::getenv("PROBE_CAPTURE_EXISTS");
  if (folder) {
    const std::string p = path, dir = std::string(folder) + "/";
    const bool captureName =
        p.size() == dir.size() + 6 && p.compare(0, dir.size(), dir) == 0 &&
        p.find_first_not_of("abcdefghijklmnopqrstuvwxyz", dir.size()) == std::string::npos;
    if (captureName) {
      std::memset(buf, 0, sizeof *buf);
      buf->st_mode = S_IFREG | 0644;
      return 0;
    }
  }
  return next(path, buf);
}
