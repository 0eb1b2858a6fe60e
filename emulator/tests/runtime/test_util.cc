// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vektest {

int wallClockRate(int device) {
  int rate = 0;
  REQUIRE(vekDeviceGetAttribute(&rate, vekDeviceAttributeWallClockRate, device) == vekSuccess);
  REQUIRE(rate > 0);
  return rate;
}

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  ChildResult r;
  int fds[2];
  REQUIRE(pipe(fds) == 0);
  const pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    for (const auto& kv : env) {
      if (kv.second.empty())
        unsetenv(kv.first.c_str());
      else
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

bool faultActive(const char* fault) {
  const char* v = std::getenv("VEK_EMU_FAULT");
  if (!v) return false;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ','))
    if (item == fault) return true;
  return false;
}

}  // namespace vektest
