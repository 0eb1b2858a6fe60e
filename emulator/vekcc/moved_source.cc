// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "moved_source.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

namespace vekcc {

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

bool canonicalSource(const std::string& sourcePath) {
  return !sourcePath.empty() && sourcePath[0] == '/' && realPath(sourcePath) == sourcePath;
}

bool aloneInFolder(const std::string& sourcePath) {
  const std::string folder = folderOf(sourcePath);
  const std::string name = sourcePath.substr(folder.size() + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()), closedir);
  if (!dir) return false;
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_name != name) return false;
  }
  return true;
}

bool nothingReadBeside(const std::string& sourcePath, const std::vector<std::string>& files) {
  const std::string folder = folderOf(sourcePath) + "/";
  auto inside = [&](const std::string& p) { return p.empty() || p.compare(0, folder.size(), folder) == 0; };
  for (const auto& f : files) {
    // Both where the compiler found the file (a symbolic link in the folder
    // counts) and what it is; one that cannot be resolved counts as beside.
    const std::string at = realPath(folderOf(f));
    if (inside(at.empty() ? at : at + "/") || inside(realPath(f))) return false;
  }
  return true;
}

}  // namespace vekcc
