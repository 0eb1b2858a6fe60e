// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "timing.h"

extern char** environ;

namespace vekbench {

std::string ChildResult::describe() const {
  std::string s = timedOut ? "timed out" : "exit status " + std::to_string(status);
  std::string tail = errors.size() > 2000 ? "..." + errors.substr(errors.size() - 2000) : errors;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  if (!tail.empty()) s += "; stderr: " + tail;
  return s;
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                     const std::string& scratch, double timeoutSeconds) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& kv : env)
      if (std::strncmp(*e, kv.first.c_str(), kv.first.size()) == 0 && (*e)[kv.first.size()] == '=')
        replaced = true;
    if (!replaced) envStrings.emplace_back(*e);
  }
  for (const auto& kv : env) envStrings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  const std::string outPath = scratch + "/child.out", errPath = scratch + "/child.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  ChildResult r;
  pid_t pid = -1;
  const double t0 = now();
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.status = 127;
    r.errors = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }

  // A child that hangs must not hang the benchmark.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return done; })) {
      r.timedOut = true;
      kill(pid, SIGKILL);
    }
  });
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.seconds = now() - t0;
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();

  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.output = slurp(outPath);
  r.errors = slurp(errPath);
  return r;
}

std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace vekbench
