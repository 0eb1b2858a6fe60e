// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runs a companion executable in a child process and reports its exit
// status, optionally with its standard output captured in a temporary file.
// Meant to be constructed inside a running test case: it checks its
// preconditions with the framework's assertions.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_PROCESS_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_PROCESS_HH

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catch2/catch_message.hpp>
#include <catch2/catch_test_macros.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vek_test_context.hh"

namespace vek {

namespace fs = std::filesystem;

// Starts another program, waits for it and hands back its status and, on request, its output. The
// constructor settles the full path and picks the capture file name; run then goes through
// doSpawn, which forks and execs, and doWait, which reaps the child and reads the capture file
// into output_. getOutput therefore has text only after doWait has finished. pid_ and isRunning_
// tie the two steps together: doWait without a started child returns -1.
class SpawnProc {
 public:
  SpawnProc(std::string exeName, bool captureOutput = false)
      : exeName_(std::move(exeName)), captureOutput_(captureOutput) {
    if (!fs::path(exeName_).has_root_directory()) {
      exeName_ = (fs::path(TestContext::get().currentPath()) / exeName_).string();
    }
    if (TestContext::get().isWindows() && fs::path(exeName_).extension().empty()) {
      exeName_ += ".exe";
    }
    INFO("Testing that exe exists: " << exeName_);
    REQUIRE(fs::exists(exeName_));
    if (captureOutput_) {
      tmpFileName_ = (fs::temp_directory_path() / getRandomString(6)).string();
      INFO("Testing that capture file does not exist already: " << tmpFileName_);
      REQUIRE(!fs::exists(tmpFileName_));
    }
  }

  int run(const std::string& args) {
    const int spawned = doSpawn(args);
    if (spawned != 0) return spawned;
    return doWait();
  }

  int doSpawn(const std::string& args) {
    std::vector<std::string> argList{exeName_};
    if (!args.empty()) {
      for (auto& word : splitArgs(args)) argList.push_back(std::move(word));
    }
    // argv points into the strings of argList, so argList must not change from here on. Both are
    // built before fork so that the child need not allocate.
    std::vector<char*> argv;
    argv.reserve(argList.size() + 1);
    for (auto& arg : argList) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      // Child: only async-signal-safe steps until exec.
      if (captureOutput_) {
        const int fd = open(tmpFileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When the open fails the child still runs and writes to the stdout it inherited.
        if (fd >= 0) {
          dup2(fd, STDOUT_FILENO);
          close(fd);
        }
      }
      execvp(argv[0], argv.data());
      // _exit: no exit handlers, no second flush of inherited stdio buffers.
      _exit(127);
    }
    if (pid_ < 0) return -1;
    isRunning_ = true;
    return 0;
  }

  int doWait() {
    if (!isRunning_) return -1;
    int status = 0;
    do {
      while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return errno;
      }
    } while ((status & 0x7f) == 0x7f);

    int result;
    // A normal exit keeps its own code: status 0x0300 gives 3. A child ended by a signal gives 128
    // plus the signal number, so SIGABRT (6) becomes 134.
    if ((status & 0x7f) == 0) {
      result = (status >> 8) & 0xff;
    } else {
      result = (status & 0x7f) | 0x80;
    }

    if (captureOutput_) {
      // Read only after the child has ended, so the text is whole; each wait replaces the output
      // of the one before.
      std::ifstream capture(tmpFileName_, std::ios::in | std::ios::binary);
      if (capture) {
        output_.assign(std::istreambuf_iterator<char>(capture), std::istreambuf_iterator<char>());
      } else {
        output_.clear();
      }
    }
    isRunning_ = false;
    return result;
  }

  std::vector<std::string> splitArgs(const std::string& args) {
    std::vector<std::string> words;
    // Splits at whitespace alone. Quotes have no meaning here, so "a b" in quotes becomes two
    // words.
    std::istringstream stream(args);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
  }

  std::string getRandomString(size_t length) {
    std::mt19937 engine;
    {
      std::random_device device("default");
      engine.seed(device());
    }
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + letter(engine)));
    return text;
  }

  const std::string& getOutput() { return output_; }

  ~SpawnProc() = default;

 private:
  std::string exeName_;
  std::string output_;
  std::string tmpFileName_;
  bool captureOutput_ = false;
  int pid_ = 0;
  bool isRunning_ = false;
};

}  // namespace vek

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_PROCESS_HH
