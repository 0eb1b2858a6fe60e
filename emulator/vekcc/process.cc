// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "temp_files.h"
#include "vek_process.h"

namespace vekcc {

namespace {

volatile pid_t gChild = 0;  // the compiler running now, in a process group of its own (or 0)
volatile sig_atomic_t gChildGroup = 0;

// Ends the compiler and whatever it started before the temporaries go, so
// none of them writes a file after the folder is removed.
void endChild(int sig) {
  const pid_t pid = gChild;
  if (pid <= 0) return;
  const pid_t target = gChildGroup ? -pid : pid;
  kill(target, sig);
  // Up to 2 s to end by itself; the leader is only looked at, not reaped,
  // so its group id stays reserved until the group has been killed.
  siginfo_t info;
  const struct timespec tick = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 200; ++i) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
      break;
    nanosleep(&tick, nullptr);
  }
  kill(target, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void onSignal(int sig) {
  endChild(sig);
  removeTemps();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int fail(const std::string& msg) {
  std::fprintf(stderr, "vekcc: error: %s\n", msg.c_str());
  return 1;
}

void installCleanupHandlers() {
  // One cleanup at a time: the other stop signals wait while it runs.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::atexit(removeTemps);
}

int run(const std::vector<std::string>& argv, const std::string* stdinText, bool verbose) {
  if (verbose) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + vekproc::shellQuote(a);
    std::fprintf(stderr, "vekcc: %s%s\n", line.c_str(), stdinText ? " < (generated source)" : "");
  }
  // The compiler's temporaries go to vekcc's private folder.
  if (std::string why; !ensurePrivateTempDir(&why)) return fail(why);
  vekproc::Command c;
  c.argv = argv;
  c.env = {{"TMPDIR", privateTempDir()}};
  c.searchPath = true;
  if (stdinText) c.input = *stdinText;
  c.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
  // Its own group, so that stopping vekcc stops what the compiler started
  // too. Not when vekcc reads a terminal: the compiler may read it as well,
  // and the terminal's own signals reach the whole foreground group anyway.
  c.ownGroup = !isatty(STDIN_FILENO);
  std::fflush(nullptr);
  // Held back until the child is recorded, so a signal that comes while it
  // starts still stops it.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : c.defaultSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &before);
  vekproc::Child child(c);
  if (child.started()) {
    gChildGroup = c.ownGroup;
    gChild = child.pid();
  }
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
