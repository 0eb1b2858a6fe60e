// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-fault-check: runs one test case of a Catch2 test executable with a
// given environment (normally one VEK_EMU_FAULT injection), reads the XML
// report it writes and decides whether that test case ended as expected.
// The console output of the test executable is kept in a log file and only
// shown on a mismatch; the verdict comes from the report alone.
//
//   vek-fault-check --exe PATH --case NAME --expect failed|skipped|passed
//                   --report FILE [--workdir DIR] [--fault LIST] [--env K=V]...
//                   [--unset VAR]... [--expect-message TEXT]... [--result-file FILE]
//                   [--timeout SECONDS] [-- extra arguments for the executable]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report_xml.h"

extern char** environ;

namespace {

struct Options {
  std::string exe, testCase, expect, report, workdir, fault, resultFile;
  std::vector<std::string> expectMessages;
  std::vector<std::string> setEnv;
  // Settings that would change what the run means; the defaults (two
  // devices, vxd120, managed memory) are what the fault table assumes.
  std::vector<std::string> unsetEnv = {"VEK_EMU_FAULT", "VEK_EMU_DEVICES", "VEK_EMU_ARCH", "VEK_EMU_MANAGED",
                                       "VEK_TEST_LEVEL"};
  std::vector<std::string> extra;
  double timeoutSeconds = 600;
};

struct Verdict {
  std::string outcome;  // passed, failed, skipped, crashed, hung, missing, error
  std::string detail;
};

volatile sig_atomic_t gChild = 0;

void forwardSignal(int sig) {
  if (gChild > 0) kill(-gChild, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "vek-fault-check: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: vek-fault-check --exe PATH --case NAME --expect failed|skipped|passed --report FILE\n"
               "       [--workdir DIR] [--fault LIST] [--env K=V]... [--unset VAR]...\n"
               "       [--expect-message TEXT]... [--result-file FILE] [--timeout SECONDS] [-- ARGS...]\n");
  std::exit(2);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) o.extra.push_back(argv[i]);
      break;
    }
    if (i + 1 >= argc) usage("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "--exe") {
      o.exe = v;
    } else if (a == "--case") {
      o.testCase = v;
    } else if (a == "--expect") {
      o.expect = v;
    } else if (a == "--report") {
      o.report = v;
    } else if (a == "--workdir") {
      o.workdir = v;
    } else if (a == "--fault") {
      o.fault = v;
    } else if (a == "--env") {
      if (v.find('=') == std::string::npos) usage("--env needs NAME=VALUE, got " + v);
      o.setEnv.push_back(v);
    } else if (a == "--unset") {
      o.unsetEnv.push_back(v);
    } else if (a == "--expect-message") {
      o.expectMessages.push_back(v);
    } else if (a == "--result-file") {
      o.resultFile = v;
    } else if (a == "--timeout") {
      char* end = nullptr;
      o.timeoutSeconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || o.timeoutSeconds <= 0) usage("bad --timeout " + v);
    } else {
      usage("unknown option " + a);
    }
  }
  if (o.exe.empty() || o.testCase.empty() || o.report.empty())
    usage("--exe, --case and --report are required");
  if (o.expect != "failed" && o.expect != "skipped" && o.expect != "passed")
    usage("--expect must be failed, skipped or passed, not '" + o.expect + "'");
  return o;
}

std::vector<std::string> childEnvironment(const Options& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : o.unsetEnv) drop = drop || key == u;
    for (const auto& s : o.setEnv) drop = drop || key == s.substr(0, s.find('='));
    if (!drop) env.push_back(kv);
  }
  if (!o.fault.empty()) env.push_back("VEK_EMU_FAULT=" + o.fault);
  for (const auto& s : o.setEnv) env.push_back(s);
  return env;
}

// Runs the executable; returns the wait status, or -1 when it did not start,
// -2 when it was killed after the timeout.
int runChild(const Options& o, const std::string& logFile) {
  std::vector<std::string> args = {o.exe, o.testCase, "-r", "xml", "-o", o.report};
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = childEnvironment(o);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);  // one group, so a timeout also ends the companions it started
    if (!o.workdir.empty() && chdir(o.workdir.c_str()) != 0) _exit(127);
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "vek-fault-check: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  gChild = pid;
  signal(SIGTERM, forwardSignal);
  signal(SIGINT, forwardSignal);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      gChild = 0;
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  gChild = 0;
  return status;
}

std::string oneLine(const std::string& text, size_t limit = 160) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  if (out.size() > limit) out = out.substr(0, limit - 3) + "...";
  return out;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string where(const vekfault::XmlNode& n) {
  std::string file = n.attr("filename");
  if (file.empty()) return "";
  return " at " + baseName(file) + ":" + n.attr("line");
}

struct Failure {
  const vekfault::XmlNode* node = nullptr;
  const vekfault::XmlNode* info = nullptr;  // the last message in scope before it
};

// The first thing in the test case that failed, in report order.
Failure firstFailure(const vekfault::XmlNode& n) {
  const vekfault::XmlNode* info = nullptr;
  for (const auto& c : n.children) {
    if (c->name == "Info") info = c.get();
    if ((c->name == "Expression" && c->attr("success") == "false") || c->name == "Failure" ||
        c->name == "FatalErrorCondition" || c->name == "Exception")
      return {c.get(), info};
    if (c->name == "Section") {
      Failure f = firstFailure(*c);
      if (f.node) return f;
    }
  }
  return {};
}

// The harness's runtime-call check reports "Code: N" and "Str: <call>".
std::string checkedCall(const vekfault::XmlNode* info) {
  if (!info) return "";
  const std::string& t = info->text;
  size_t code = t.find("Code: "), str = t.find("Str: ");
  if (code == std::string::npos || str == std::string::npos) return "";
  std::string c = t.substr(code + 6, t.find('\n', code) - code - 6);
  std::string call = t.substr(str + 5, t.find('\n', str) - str - 5);
  return "`" + oneLine(call, 140) + "` returned " + oneLine(c);
}

const vekfault::XmlNode* firstNamed(const vekfault::XmlNode& n, const std::string& name) {
  for (const auto& c : n.children) {
    if (c->name == name) return c.get();
    if (const auto* f = firstNamed(*c, name)) return f;
  }
  return nullptr;
}

bool containsText(const vekfault::XmlNode& n, const std::string& needle) {
  if (n.text.find(needle) != std::string::npos) return true;
  for (const auto& c : n.children)
    if (containsText(*c, needle)) return true;
  return false;
}

std::string describeFailure(const Failure& failure) {
  const vekfault::XmlNode& f = *failure.node;
  if (f.name == "Expression") {
    const auto* orig = f.child("Original");
    const auto* expanded = f.child("Expanded");
    const std::string text = oneLine(orig ? orig->text : "", 90);
    const std::string call = checkedCall(failure.info);
    if (text == "false" && !call.empty()) return call + where(f);
    std::string s = "`" + text + "`";
    if (expanded && oneLine(expanded->text) != text) s += " (" + oneLine(expanded->text, 60) + ")";
    return s + where(f);
  }
  std::string kind = f.name == "Failure" ? "failure" : f.name == "Exception" ? "exception" : "fatal error";
  return kind + " \"" + oneLine(f.text, 90) + "\"" + where(f);
}

Verdict judge(const Options& o, int status, std::vector<std::string>* unseen) {
  *unseen = o.expectMessages;
  if (status == -1) return {"error", "could not start " + o.exe};
  if (status == -2)
    return {"hung", "no result after " + std::to_string(static_cast<int>(o.timeoutSeconds)) + " s"};

  std::ifstream in(o.report, std::ios::binary);
  if (!in) {
    if (WIFSIGNALED(status))
      return {"crashed", std::string("signal ") + strsignal(WTERMSIG(status)) + ", no report"};
    return {"error", "no report written (exit status " + std::to_string(WEXITSTATUS(status)) + ")"};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  bool truncated = false;
  std::string error;
  auto root = vekfault::parseXml(ss.str(), &truncated, &error);
  if (!root) return {"error", "unreadable report: " + error};
  if (root->name != "Catch2TestRun") return {"error", "report is not Catch2 XML (root <" + root->name + ">)"};

  const vekfault::XmlNode* tc = nullptr;
  for (const auto& c : root->children) {
    if (c->name != "TestCase") continue;
    if (c->attr("name") != o.testCase) return {"error", "report holds another test case: " + c->attr("name")};
    if (tc) return {"error", "test case reported twice"};
    tc = c.get();
  }
  if (WIFSIGNALED(status) || truncated) {
    std::string d =
        WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status)) : "report cut off";
    if (tc) {
      Failure f = firstFailure(*tc);
      if (f.node) d += "; last failure " + describeFailure(f);
    }
    return {"crashed", d};
  }
  if (!tc) return {"missing", "test case not in the report (not registered, or filtered out)"};
  unseen->clear();
  for (const auto& m : o.expectMessages)
    if (!containsText(*tc, m)) unseen->push_back(m);

  const auto* overall = tc->child("OverallResult");
  if (!overall) return {"error", "test case has no OverallResult"};
  const Failure failure = firstFailure(*tc);
  if (overall->attr("success") == "false" || failure.node)
    return {"failed", failure.node ? describeFailure(failure) : ""};
  if (std::atoi(overall->attr("skips", "0").c_str()) > 0) {
    const auto* skip = firstNamed(*tc, "Skip");
    return {"skipped", skip ? "\"" + oneLine(skip->text, 90) + "\"" + where(*skip) : ""};
  }
  return {"passed", ""};
}

void printLogTail(const std::string& logFile) {
  std::ifstream in(logFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
  std::fprintf(stderr, "---- last %zu lines of %s ----\n", lines.size() - from, logFile.c_str());
  for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseArgs(argc, argv);
  std::remove(o.report.c_str());  // a stale report must never be judged
  const std::string logFile = o.report + ".log";
  int status = runChild(o, logFile);
  std::vector<std::string> unseen;
  Verdict v = judge(o, status, &unseen);

  std::vector<std::string> problems;
  if (v.outcome != o.expect) problems.push_back("test case " + v.outcome + ", expected " + o.expect);
  if (status >= 0 && WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (o.expect == "passed" && code != 0) problems.push_back("run exited with " + std::to_string(code));
    if (o.expect != "passed" && code == 0)
      problems.push_back("run exited with 0 although the test case did not pass");
  }
  for (const auto& m : unseen) problems.push_back("report does not mention \"" + m + "\"");

  const std::string label = o.fault.empty() ? std::string("no fault") : o.fault;
  const char* verdict = problems.empty() ? "ok" : "MISMATCH";
  std::printf("vek-fault-check: [%s] %s: %s%s%s -> %s\n", label.c_str(), o.testCase.c_str(),
              v.outcome.c_str(), v.detail.empty() ? "" : ": ", v.detail.c_str(), verdict);
  for (const auto& p : problems) std::printf("vek-fault-check:   %s\n", p.c_str());
  std::fflush(stdout);
  if (!problems.empty()) printLogTail(logFile);

  if (!o.resultFile.empty()) {
    std::ofstream out(o.resultFile, std::ios::trunc);
    out << (problems.empty() ? "ok" : "mismatch") << '\t' << v.outcome << '\t' << v.detail << '\n';
  }
  return problems.empty() ? 0 : 1;
}
