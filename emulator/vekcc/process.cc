// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek_process.h"

namespace vekcc {

namespace {

// Plain arrays so the signal handler can walk them without allocating.
constexpr int kMaxTemps = 32;
char gTemps[kMaxTemps][4096];
volatile sig_atomic_t gTempUsed[kMaxTemps];
volatile pid_t gChild = 0;  // the compiler running now, stopped with vekcc

void onSignal(int sig) {
  if (gChild > 0) kill(gChild, sig);
  for (int i = 0; i < kMaxTemps; ++i)
    if (gTempUsed[i]) unlink(gTemps[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int fail(const std::string& msg) {
  std::fprintf(stderr, "vekcc: error: %s\n", msg.c_str());
  return 1;
}

void installCleanupHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, onSignal);
  std::atexit(removeTemps);
}

int run(const std::vector<std::string>& argv, const std::string* stdinText, bool verbose) {
  if (verbose) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + vekproc::shellQuote(a);
    std::fprintf(stderr, "vekcc: %s%s\n", line.c_str(), stdinText ? " < (generated source)" : "");
  }
  vekproc::Command c;
  c.argv = argv;
  c.searchPath = true;
  if (stdinText) c.input = *stdinText;
  c.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
  std::fflush(nullptr);
  // Held back until the child is recorded, so a signal that comes while it
  // starts still stops it.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : c.defaultSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &before);
  vekproc::Child child(c);
  if (child.started()) gChild = child.pid();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!child.started()) {
    const vekproc::Result r = child.wait();
    std::fprintf(stderr, "vekcc: error: %s\n", r.error.c_str());
    return 127;
  }
  const vekproc::Result r = child.wait();
  gChild = 0;
  if (!r.error.empty()) return 1;
  return r.status();
}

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
}

bool commit(const std::string& temp, const std::string& target, std::string* why) {
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temp.c_str(), 0666 & ~mask);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    *why = "cannot write '" + target + "': " + std::strerror(errno);
    return false;
  }
  forgetTemp(temp);
  return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace vekcc
