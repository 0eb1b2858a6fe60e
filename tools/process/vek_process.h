// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Child processes for the project's own programs and tests (vekcc, the
// benchmark, the checkers, the test drivers), on posix_spawn. A child starts
// from this process's environment with the listed changes, its standard
// streams inherited, discarded, written to a file or captured in memory, and
// is waited for with an optional time limit after which it is killed.
#ifndef VEK_TOOLS_PROCESS_VEK_PROCESS_H
#define VEK_TOOLS_PROCESS_VEK_PROCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vekproc {

// Where a standard output stream of the child goes.
struct Sink {
  enum class Kind { Inherit, Discard, Capture, File, Merge };
  Kind kind = Kind::Inherit;
  std::string path;  // for File: created or truncated; relative to this process's folder

  static Sink inherit() { return {}; }
  static Sink discard() { return {Kind::Discard, ""}; }
  static Sink capture() { return {Kind::Capture, ""}; }
  static Sink file(std::string p) { return {Kind::File, std::move(p)}; }
  // Standard error only: into the same place as standard output.
  static Sink merge() { return {Kind::Merge, ""}; }
};

struct Command {
  std::vector<std::string> argv;  // argv[0] is the program
  bool searchPath = false;        // look argv[0] up in PATH as a shell would
  // Applied in order on top of this process's environment; no value unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string workdir;               // empty: this process's
  std::optional<std::string> input;  // standard input text; none: inherited
  Sink out, err;
  bool ownGroup = false;            // a process group of its own; a timeout kills the group
  std::vector<int> defaultSignals;  // handlers reset to SIG_DFL and unblocked in the child
};

struct Result {
  bool started = false;
  std::string error;  // why it did not start
  bool exited = false;
  int code = -1;   // exit status when exited
  int signal = 0;  // terminating signal otherwise
  bool timedOut = false;
  double seconds = 0;    // from spawn to exit
  std::string out, err;  // what Sink::capture() collected

  // The shell's convention: the exit status, 128 + signal, 127 when it did not start.
  int status() const { return !started ? 127 : exited ? code : 128 + signal; }
};

// A started child. Destroying one that was not waited for kills and reaps it.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the end; after `timeoutSeconds` (> 0) the child (its group
  // with ownGroup) is killed with SIGKILL and the result says so.
  Result wait(double timeoutSeconds = 0);

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  int outFd_ = -1, errFd_ = -1;  // captures
  double start_ = 0;
  Result result_;
};

// Starts `command` and waits for it.
Result run(const Command& command, double timeoutSeconds = 0);

// The words of a command, quoted where a shell would need it, for messages.
std::string shellQuote(const std::string& word);

}  // namespace vekproc

#endif  // VEK_TOOLS_PROCESS_VEK_PROCESS_H
