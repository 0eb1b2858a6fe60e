// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "test_util.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vek_process.h"

#ifndef VEKCC_TEST_SCRATCH
// Gives the vekcc tests their process, file and /proc helpers. The stream-based file helpers raise
// no error: a file that cannot be opened reads as empty, so callers check contents or existence.
#define VEKCC_TEST_SCRATCH "/tmp/vekcc-tests"
#endif

namespace vektest {

Result runCommand(const std::vector<std::string>& argv) {
  vekproc::Command c;
  c.argv = argv;
  c.searchPath = true;
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::capture();
  const vekproc::Result p = vekproc::run(c);
  Result r;
  // A command that could not be started gives 127, as in a shell, with the launch error in err;
  // one that started but did not exit normally gives -1.
  r.status = !p.started ? 127 : p.exited ? p.code : -1;
  r.out = p.out;
  r.err = p.started ? p.err : p.error;
  return r;
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> filesContaining(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  // Looks at this folder only, not below it, and throws when the folder does not exist.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  return out;
}

std::string scratchDir(const std::string& name) {
  std::string dir = std::string(VEKCC_TEST_SCRATCH) + "/" + name;
  // Whatever an earlier run left under this name is deleted first, so two tests must not share a
  // name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

int openFdCount() {
  int n = 0;
  // The iteration holds a descriptor of its own, which is counted too; compare two counts rather
  // than reading one as exact.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

bool processRunning(const std::string& text) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readText(e.path().string() + "/cmdline");
    // /proc separates the arguments with NUL bytes; as blanks, they let a text such as "sleep 5"
    // match across two arguments.
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vektest
