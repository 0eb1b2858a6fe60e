// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The process library on /bin/sh: arguments, environment, streams, working
// folder, exit status and signals, time limits and start failures.
#include <signal.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vek_process.h"

namespace fs = std::filesystem;

namespace {

// The last word, "sh", becomes the script's $0, so words a test appends to argv arrive as $1, $2
// and so on. Both streams are captured unless the test replaces a sink.
vekproc::Command shell(const std::string& script) {
  vekproc::Command c;
  c.argv = {"/bin/sh", "-c", script, "sh"};
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::capture();
  return c;
}

// The process id in the path keeps test programs running at the same time apart, and the folder is
// emptied on each call, so no file from an earlier section or run can satisfy a check.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vek_process_test_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST_CASE("process: exit status, signal and the shell's status number") {
  struct Row {
    const char* script;
    bool exited;
    int code;
    int signal;
    int status;
  };
  // The test case runs once for each row. A killed child keeps code at -1 and status() adds 128:
  // SIGTERM is 15, so its row expects 143.
  const Row row = GENERATE(values<Row>({
      {"exit 0", true, 0, 0, 0},
      {"exit 3", true, 3, 0, 3},
      {"exit 255", true, 255, 0, 255},
      {"kill -TERM $$", false, -1, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL, 128 + SIGKILL},
  }));
  CAPTURE(row.script);
  const vekproc::Result r = vekproc::run(shell(row.script));
  CHECK(r.started);
  CHECK(r.error.empty());
  CHECK(r.exited == row.exited);
  CHECK(r.code == row.code);
  CHECK(r.signal == row.signal);
  CHECK(r.status() == row.status);
  CHECK_FALSE(r.timedOut);
}

TEST_CASE("process: arguments reach the child unchanged, without a shell") {
  // printf repeats its format for each argument, so every word ends in "|". The empty word shows
  // as two bars in a row, and $HOME and * come back as written because nothing expands them on the
  // way.
  vekproc::Command c = shell("printf '%s|' \"$@\"");
  c.argv.insert(c.argv.end(), {"a b", "", "'q'", "$HOME", "*"});
  const vekproc::Result r = vekproc::run(c);
  CHECK(r.out == "a b||'q'|$HOME|*|");
}

TEST_CASE("process: the environment is this process's with the changes, in order") {
  setenv("VEK_PROCESS_TEST_KEEP", "kept", 1);
  setenv("VEK_PROCESS_TEST_DROP", "dropped", 1);
  setenv("VEK_PROCESS_TEST_SET", "old", 1);
  // "${NAME-unset}" without a colon prints "unset" only for a variable that does not exist; an
  // empty one would print as nothing, so the two cases stay distinct.
  vekproc::Command c = shell(
      "echo \"${VEK_PROCESS_TEST_KEEP-unset} ${VEK_PROCESS_TEST_DROP-unset} ${VEK_PROCESS_TEST_SET-unset} "
      "${VEK_PROCESS_TEST_NEW-unset} ${VEK_PROCESS_TEST_BACK-unset}\"");
  // VEK_PROCESS_TEST_BACK is listed twice, unset and then set: "again" comes out only if the list
  // is applied in order. The value "a=b" shows that an equals sign may stand in a value.
  c.env = {{"VEK_PROCESS_TEST_DROP", std::nullopt},
           {"VEK_PROCESS_TEST_SET", "new"},
           {"VEK_PROCESS_TEST_NEW", "a=b"},
           {"VEK_PROCESS_TEST_BACK", std::nullopt},
           {"VEK_PROCESS_TEST_BACK", "again"}};
  const vekproc::Result r = vekproc::run(c);
  CHECK(r.out == "kept unset new a=b again\n");
  // This process's own environment is untouched.
  CHECK(std::string(std::getenv("VEK_PROCESS_TEST_SET")) == "old");
  for (const char* v : {"VEK_PROCESS_TEST_KEEP", "VEK_PROCESS_TEST_DROP", "VEK_PROCESS_TEST_SET"})
    unsetenv(v);
}

TEST_CASE("process: standard streams are captured, merged, written to a file or discarded") {
  const fs::path dir = scratch("streams");
  // The script switches streams between lines, so the merged sections also check that the order of
  // writing is kept.
  const std::string script = "echo out; echo err >&2; echo out2";
  SECTION("captured apart") {
    const vekproc::Result r = vekproc::run(shell(script));
    CHECK(r.out == "out\nout2\n");
    CHECK(r.err == "err\n");
  }
  SECTION("merged into standard output") {
    vekproc::Command c = shell(script);
    c.err = vekproc::Sink::merge();
    const vekproc::Result r = vekproc::run(c);
    CHECK(r.out == "out\nerr\nout2\n");
    CHECK(r.err.empty());
  }
  SECTION("into a file, truncated first") {
    { std::ofstream(dir / "log") << "a much longer earlier content\n"; }
    // The old content is 30 bytes and the new 13, so a file opened without truncation would keep a
    // tail and fail the comparison.
    vekproc::Command c = shell(script);
    c.out = vekproc::Sink::file((dir / "log").string());
    // Merge follows standard output wherever it goes, here into the file, which leaves nothing
    // captured in the result.
    c.err = vekproc::Sink::merge();
    const vekproc::Result r = vekproc::run(c);
    CHECK(r.out.empty());
    CHECK(readFile(dir / "log") == "out\nerr\nout2\n");
  }
  SECTION("discarded") {
    vekproc::Command c = shell(script);
    c.out = vekproc::Sink::discard();
    const vekproc::Result r = vekproc::run(c);
    CHECK(r.out.empty());
    CHECK(r.err == "err\n");
  }
  SECTION("a large output does not block the child") {
    // A million bytes is far more than a pipe normally holds. The child can finish only if the
    // parent reads while it runs, not after waiting for its exit.
    const vekproc::Result r = vekproc::run(shell("head -c 1000000 /dev/zero | tr '\\0' x"));
    CHECK(r.exited);
    CHECK(r.out == std::string(1000000, 'x'));
  }
}

TEST_CASE("process: standard input text and the working folder") {
  const fs::path dir = scratch("workdir");
  vekproc::Command c = shell("pwd; cat");
  c.workdir = dir.string();
  // The text has no final newline, so an added one would show. cat ends only at end of input, so
  // the parent must also close its end of the stream.
  c.input = std::string("line one\nline two");
  const vekproc::Result r = vekproc::run(c);
  CHECK(r.out == dir.string() + "\nline one\nline two");
}

TEST_CASE("process: a program that cannot start is an error naming it and the step that failed") {
  struct Row {
    std::vector<std::string> argv;
    bool searchPath;
    std::string workdir;
    std::string outFile;
    std::string error;  // how the message starts
  };
  const std::string sh = "/bin/sh";
  // The rows use the local `sh`, which plain GENERATE cannot capture; GENERATE_COPY takes a copy.
  const Row row = GENERATE_COPY(values<Row>({
      {{"/nonexistent/program"}, false, "", "", "cannot run '/nonexistent/program': No such file"},
      {{"vek-no-such-program"}, true, "", "", "cannot run 'vek-no-such-program': No such file"},
      {{"sh"}, false, "", "", "cannot run 'sh': No such file"},  // PATH is searched only when asked
      {{sh},
       false,
       "/nonexistent/folder",
       "",
       "cannot enter the folder '/nonexistent/folder' to run '/bin/sh'"},
      {{sh}, false, "", "/nonexistent/folder/log", "cannot write '/nonexistent/folder/log' for '/bin/sh'"},
  }));
  CAPTURE(row.argv[0], row.workdir, row.outFile);
  vekproc::Command c;
  c.argv = row.argv;
  c.searchPath = row.searchPath;
  c.workdir = row.workdir;
  if (!row.outFile.empty()) c.out = vekproc::Sink::file(row.outFile);
  const vekproc::Result r = vekproc::run(c);
  CHECK_FALSE(r.started);
  // rfind with position 0 matches only at the start, so the row gives a prefix and the rest of the
  // system's message is left open.
  CHECK(r.error.rfind(row.error, 0) == 0);
  CHECK(r.status() == 127);
  vekproc::Command none;
  CHECK(vekproc::run(none).error == "no program to run");
}

TEST_CASE("process: PATH search finds a program by name") {
  vekproc::Command c;
  c.argv = {"sh", "-c", "echo found"};
  c.searchPath = true;
  c.out = vekproc::Sink::capture();
  CHECK(vekproc::run(c).out == "found\n");
}

TEST_CASE("process: a time limit kills the child, with its own group the group too") {
  const fs::path dir = scratch("timeout");
  // The background sleeper would write its file if it outlived the kill.
  vekproc::Command c = shell("(sleep 1; echo late > " + (dir / "late").string() + ") & sleep 30");
  // The background subshell is a separate process: killing the shell alone would leave it to write
  // its file.
  c.ownGroup = true;
  // The limit passes at 0.3 s, the file would appear at about 1 s, and the check after sleep(2)
  // comes at about 2.3 s, late enough to notice a survivor.
  const vekproc::Result r = vekproc::run(c, 0.3);
  CHECK(r.timedOut);
  CHECK(r.signal == SIGKILL);
  // Without the kill the shell would last 30 s; 10 leaves room for a slow machine.
  CHECK(r.seconds < 10);
  sleep(2);
  CHECK_FALSE(fs::exists(dir / "late"));

  // A limit that is not reached must leave the normal exit status alone.
  const vekproc::Result quick = vekproc::run(shell("exit 4"), 30);
  CHECK_FALSE(quick.timedOut);
  CHECK(quick.code == 4);
}

TEST_CASE("process: signals can be reset to their default action in the child") {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  // The test program itself ignores SIGTERM from here on, which the child inherits; the old action
  // is restored at the end so that later tests do not run with it.
  sigaction(SIGTERM, &ignore, &before);
  vekproc::Command c = shell("kill -TERM $$; exit 7");
  // Ignored signals stay ignored across exec unless reset.
  CHECK(vekproc::run(c).code == 7);
  // With the default action back, the same script dies at its kill and never reaches "exit 7".
  c.defaultSignals = {SIGTERM};
  CHECK(vekproc::run(c).signal == SIGTERM);
  sigaction(SIGTERM, &before, nullptr);
}

TEST_CASE("process: a started child can be signalled and waited for, and an abandoned one is reaped") {
  vekproc::Child child(shell("sleep 30"));
  REQUIRE(child.started());
  kill(child.pid(), SIGTERM);
  const vekproc::Result r = child.wait();
  // SIGTERM rather than SIGKILL shows that the test's own signal ended the child, not a kill from
  // the library.
  CHECK(r.signal == SIGTERM);
  // Declared outside the block so the id outlives the Child, whose destructor runs at the closing
  // brace.
  pid_t abandoned;
  {
    vekproc::Child other(shell("sleep 30"));
    abandoned = other.pid();
  }
  // Killed and reaped: no such process, not even a zombie.
  CHECK(kill(abandoned, 0) != 0);
}

TEST_CASE("process: words are quoted for messages as a shell would need") {
  CHECK(vekproc::shellQuote("plain-word_1.cc") == "plain-word_1.cc");
  // Unquoted, an empty word would vanish from the printed command.
  CHECK(vekproc::shellQuote("") == "''");
  CHECK(vekproc::shellQuote("a b") == "'a b'");
  // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped quote
  // and opens again: 'it' then \' then 's'.
  CHECK(vekproc::shellQuote("it's") == "'it'\\''s'");
}
