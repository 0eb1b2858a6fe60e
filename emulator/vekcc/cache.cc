// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codeobj.h"
#include "process.h"

namespace vekcc {

namespace {

// A folder only this user can use; false when it is someone else's or shared.
bool privateDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

CodeObjectCache CodeObjectCache::open() {
  CodeObjectCache c;
  if (const char* off = std::getenv("VEKCC_NO_CACHE");
      off && std::strcmp(off, "") != 0 && std::strcmp(off, "0") != 0)
    return c;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return c;
  }
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return c;
  const std::string dir = base + "/vekcc";
  if (privateDir(dir)) c.dir_ = dir;
  return c;
}

bool CodeObjectCache::lookup(const std::string& key, const std::vector<std::string>& archs,
                             std::vector<uint8_t>* bytes) const {
  if (!enabled()) return false;
  const std::string p = path(key);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return false;
  std::vector<uint8_t> data;
  bool ok = S_ISREG(st.st_mode) && st.st_uid == geteuid() && readFile(p, &data);
  std::vector<vekemu::codeobj::Entry> entries;
  std::string why;
  ok = ok && vekemu::codeobj::parse(data.data(), data.size(), &entries, &why) == vekSuccess &&
       entries.size() == archs.size();
  for (size_t i = 0; ok && i < archs.size(); ++i) ok = entries[i].arch == archs[i];
  if (!ok) {
    unlink(p.c_str());  // rebuilt and stored again by the caller
    return false;
  }
  *bytes = std::move(data);
  return true;
}

void CodeObjectCache::store(const std::string& key, const std::vector<uint8_t>& bytes) const {
  if (!enabled()) return;
  const std::string tmp = makeTemp(dir_ + "/" + key, ".code");  // mkstemp: mode 0600
  if (tmp.empty()) return;
  if (writeFile(tmp, bytes.data(), bytes.size()) && rename(tmp.c_str(), path(key).c_str()) == 0) {
    forgetTemp(tmp);
    return;
  }
  unlink(tmp.c_str());
  forgetTemp(tmp);
}

std::string fileIdentity(const std::string& program) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    path.clear();
    while (start <= dirs.size()) {
      const size_t colon = dirs.find(':', start);
      const std::string d =
          dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      const std::string candidate = (d.empty() ? "." : d) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (path.empty()) return program;
  }
  char resolved[4096];
  if (realpath(path.c_str(), resolved)) path = resolved;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  return path + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace vekcc
