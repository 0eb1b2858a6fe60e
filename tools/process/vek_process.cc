// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Starts a program with posix_spawn, optionally feeds it text and captures its output, and reports
// how it ended. The Child constructor turns a Command into file actions and attributes and spawns
// at once; wait() then reaps the process, applies the time limit and fills the Result. Input and
// captured output go through anonymous memory files rather than pipes, so neither side has to be
// serviced while the child runs. A positive pid_ means a child not yet reaped; a failed start
// leaves its reason in the result that wait() returns.
extern char** environ;

namespace vekproc {

namespace {

// Monotonic, so setting the system clock neither shortens nor extends a time limit.
double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Takes the caller's current environment and applies c.env on top: entries of the same name are
// dropped first, then the new value is added, or none if the value is absent. Matching includes
// the "=", so changing PATH leaves PATHEXT alone.
std::vector<std::string> environment(const Command& c) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : c.env) {
    const std::string prefix = name + "=";
    for (auto it = env.begin(); it != env.end();)
      it = it->compare(0, prefix.size(), prefix) == 0 ? env.erase(it) : it + 1;
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

// The pointers refer into `words`, which must outlive them and stay unmodified; the closing null
// is what the spawn call stops at.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (auto& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// An anonymous file: standard input text, or a capture that cannot fill up
// a pipe while nobody reads it.
int memoryFile(const char* name, const std::string* text) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0 || !text) return fd;
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t n = ::write(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // The child's descriptor is a duplicate that shares this offset, so without the rewind it would
  // start reading at the end of the text.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  // The child's writes moved the shared offset, so go back to the start. A descriptor of -1,
  // meaning nothing was captured, gives an empty string.
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Sleeps until the child may have ended or `seconds` passed.
void awaitExit(int pidfd, double seconds) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    // Rounded up by a millisecond: with 0.0004 s left the product truncates to 0, and poll(0)
    // would make the caller's loop spin.
    poll(&p, 1, static_cast<int>(seconds * 1000) + 1);
    return;
  }
  const timespec pause{0, 1000000};  // no pidfd (old kernel): poll every millisecond
  nanosleep(&pause, nullptr);
}

// The step of the spawn that failed, for the message: the working folder,
// an output file, or else the program itself.
std::string whySpawnFailed(const Command& c, int rc) {
  // posix_spawn returns one error code and not the step it came from, so the likely steps are
  // checked again here, after the fact.
  const std::string program = "'" + c.argv[0] + "'";
  if (!c.workdir.empty() && access(c.workdir.c_str(), X_OK) != 0)
    return "cannot enter the folder '" + c.workdir + "' to run " + program + ": " + std::strerror(errno);
  for (const Sink* s : {&c.out, &c.err}) {
    if (s->kind != Sink::Kind::File) continue;
    const size_t slash = s->path.rfind('/');
    // "out/log" gives "out", "/log" gives "/" and a bare "log" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s->path.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
      return "cannot write '" + s->path + "' for " + program + ": " + std::strerror(errno);
  }
  return "cannot run " + program + ": " + std::strerror(rc);
}

}  // namespace

Child::Child(const Command& c) : ownGroup_(c.ownGroup) {
  if (c.argv.empty()) {
    result_.error = "no program to run";
    return;
  }
  std::vector<std::string> argWords = c.argv, envWords = environment(c);
  std::vector<char*> argv = pointers(argWords), envp = pointers(envWords);

  int inFd = -1;
  if (c.input) {
    inFd = memoryFile("vek-process-input", &*c.input);
    if (inFd < 0) {
      result_.error = std::string("cannot hold the standard input: ") + std::strerror(errno);
      return;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;

  if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  bool ok = true;
  auto route = [&](const Sink& s, int target, int* captureFd) {
    switch (s.kind) {
      case Sink::Kind::Inherit:
        break;
      case Sink::Kind::Discard:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
        break;
      case Sink::Kind::File:
        posix_spawn_file_actions_addopen(&fa, target, s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Sink::Kind::Capture:
        *captureFd = memoryFile(target == 1 ? "vek-process-out" : "vek-process-err", nullptr);
        if (*captureFd < 0)
          ok = false;
        else
          posix_spawn_file_actions_adddup2(&fa, *captureFd, target);
        break;
      case Sink::Kind::Merge:
        // Copies whatever descriptor 1 is by then. File actions run in the order they were added,
        // so stdout has to be routed before stderr.
        posix_spawn_file_actions_adddup2(&fa, 1, target);
        break;
    }
  };
  route(c.out, 1, &outFd_);
  route(c.err, 2, &errFd_);
  // Added after the redirections, so relative output paths are resolved against the caller's
  // folder, not the new one.
  if (!c.workdir.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.workdir.c_str());
  if (c.ownGroup) {
    // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid_) reaches
    // the whole group.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!c.defaultSignals.empty()) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : c.defaultSignals) sigaddset(&set, sig);
    // An ignored signal stays ignored across exec, so the default action has to be asked for
    // explicitly.
    posix_spawnattr_setsigdefault(&attr, &set);
    // The caller may hold these blocked while it spawns (to record the
    // child before a signal can reach its handler): the child gets them.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int sig : c.defaultSignals) sigdelset(&mask, sig);
    posix_spawnattr_setsigmask(&attr, &mask);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  }
  posix_spawnattr_setflags(&attr, flags);

  if (!ok) {
    result_.error = std::string("cannot capture the output: ") + std::strerror(errno);
  } else {
    // The time limit runs from here, not from the call to wait(): with a limit of 5 s and wait()
    // called 2 s later, 3 s remain.
    start_ = nowSeconds();
    pid_t pid = -1;
    const int rc = c.searchPath ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
                                : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    if (rc == 0) {
      pid_ = pid;
    } else {
      result_.error = whySpawnFailed(c, rc);
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copy by now. The capture files stay open for wait() to read, unless no
  // child was started.
  closeFd(&inFd);
  if (pid_ <= 0) {
    closeFd(&outFd_);
    closeFd(&errFd_);
  }
}

// A child nobody waited for is killed, with its group if it has one, and then reaped so that no
// zombie remains.
Child::~Child() {
  if (pid_ <= 0) return;
  kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
  wait();
}

// A limit of zero or less waits without end. The result is kept, so calling again after the child
// was reaped returns the same one.
Result Child::wait(double timeoutSeconds) {
  if (pid_ <= 0) return result_;
  const bool limited = timeoutSeconds > 0;
  const double deadline = start_ + timeoutSeconds;
  const int pidfd = limited ? static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)) : -1;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, limited ? WNOHANG : 0);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      result_.error = std::string("cannot wait for the child: ") + std::strerror(errno);
      status = -1;
      break;
    }
    if (!limited || r < 0) continue;
    const double left = deadline - nowSeconds();
    if (left <= 0) {
      result_.timedOut = true;
      // The child has not been reaped yet, so its pid cannot have passed to another process. The
      // blocking waitpid below then collects it.
      kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    awaitExit(pidfd, left);
  }
  if (pidfd >= 0) close(pidfd);
  result_.seconds = nowSeconds() - start_;
  result_.started = true;
  // The value -1 marks a failed waitpid, where there is no status to decode. Otherwise exit status
  // 3 gives code 3 and signal 0, and death by SIGKILL gives code -1 and signal 9.
  if (status != -1) {
    result_.exited = WIFEXITED(status);
    result_.code = result_.exited ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  result_.out = readAll(outFd_);
  result_.err = readAll(errFd_);
  closeFd(&outFd_);
  closeFd(&errFd_);
  pid_ = -1;
  return result_;
}

Result run(const Command& command, double timeoutSeconds) {
  Child child(command);
  return child.wait(timeoutSeconds);
}

// Words made only of the listed characters stay bare. Others, the empty word included, go in
// single quotes, where a quote must close, be escaped and reopen: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  if (!s.empty() &&
      s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:@%") ==
          std::string::npos)
    return s;
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

}  // namespace vekproc
