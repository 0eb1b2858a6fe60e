// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "toolchain.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#ifndef VEKCC_BUILD_INCLUDE_DIR
#define VEKCC_BUILD_INCLUDE_DIR ""
#endif
#ifndef VEKCC_DEFAULT_CXX
#define VEKCC_DEFAULT_CXX "c++"
#endif

namespace vekcc {

bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  return !p.empty() && realpath(p.c_str(), buf) ? std::string(buf) : p;
}

namespace {

std::string selfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}

}  // namespace

// Installed layout first (prefix/bin/vekcc, prefix/include/vek), then the
// build tree this vekcc was built from.
std::string runtimeIncludeDir() {
  const std::string dir = selfDir();
  if (!dir.empty()) {
    const std::string installed = dir + "/../include";
    if (fileExists(installed + "/vek/vek_runtime.h")) return canonical(installed);
  }
  return canonical(VEKCC_BUILD_INCLUDE_DIR);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

namespace {

std::vector<std::string> defaultCompiler(const Options& o) {
  if (!o.chosenCompiler.empty()) return o.chosenCompiler;
#ifdef VEKCC_DEVICE_CXX
  if (fileExists(VEKCC_DEVICE_CXX)) return {VEKCC_DEVICE_CXX};
#endif
  if (fileExists(VEKCC_DEFAULT_CXX)) return {VEKCC_DEFAULT_CXX};
  return {"c++"};
}

#ifdef VEKCC_DEVICE_CXX
// A command word as the file it runs: a bare name is looked up in PATH.
std::string programFile(const std::string& word) {
  if (word.find('/') != std::string::npos) return canonical(word);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string p = (dir.empty() ? "." : dir) + "/" + word;
    if (access(p.c_str(), X_OK) == 0) return canonical(p);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return word;
}
#endif

// The block pass that device code is compiled with, installed beside vekcc
// or in the build tree; empty when vekcc was built without one.
std::string blockPassPlugin() {
#if defined(VEKCC_BUILD_BLOCK_PASS) && defined(VEKCC_INSTALLED_BLOCK_PASS)
  const std::string dir = selfDir();
  if (!dir.empty() && fileExists(dir + "/../" VEKCC_INSTALLED_BLOCK_PASS))
    return canonical(dir + "/../" VEKCC_INSTALLED_BLOCK_PASS);
  if (fileExists(VEKCC_BUILD_BLOCK_PASS)) return VEKCC_BUILD_BLOCK_PASS;
#endif
  return {};
}

// The pass only loads into the clang it was built for. Unless VEKCC_CXX
// chose a compiler, that clang compiles device code, also in place of the
// build's compiler when vekcc is its launcher.
void chooseDeviceCompiler(Options* o) {
  o->blockPass = blockPassPlugin();
  if (o->blockPass.empty()) return;
#ifdef VEKCC_DEVICE_CXX
  if (o->chosenCompiler.empty()) {
    o->compiler = {VEKCC_DEVICE_CXX};
    return;
  }
  if (!o->compiler.empty() && programFile(o->compiler[0]) == programFile(VEKCC_DEVICE_CXX)) return;
#endif
  o->blockPass.clear();
}

}  // namespace

void chooseToolchain(Options* o) {
  if (o->compiler.empty()) o->compiler = defaultCompiler(*o);
  chooseDeviceCompiler(o);
  o->compiler.insert(o->compiler.begin(), o->hostLauncher.begin(), o->hostLauncher.end());
}

}  // namespace vekcc
