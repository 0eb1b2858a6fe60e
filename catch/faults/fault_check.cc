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
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "report_xml.h"
#include "vek_process.h"

namespace {

// Turns one child run into a verdict and an exit status. main parses the command line into this
// struct, lets runChild start the executable, and passes the process result to judge, which walks
// the XML tree and returns an outcome with a short detail. main then compares outcome, exit status
// and expected messages with what was asked for; an empty list of problems means exit status 0,
// otherwise 1. The old report has to go before the run starts. gChild is shared with the signal
// handler so that it can reach the child.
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

// Only passed, failed and skipped can equal a validated --expect value, so crashed, hung, missing
// and error end as a mismatch whatever was expected.
struct Verdict {
  std::string outcome;  // passed, failed, skipped, crashed, hung, missing, error
  std::string detail;
};

volatile sig_atomic_t gChild = 0;

// The negative id addresses the child's whole process group, which runChild requests with
// ownGroup. Without the guard, an id of 0 would make kill hit this tool's own group. Restoring the
// default action before raising lets the tool die from the same signal, so its parent sees the
// cause.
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
    // Each option takes a value, so this test can come before the name is looked at; "--" takes
    // none and is handled above. The value is used as it stands, even if it starts with dashes.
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

// Runs the executable with its console output in `logFile`.
vekproc::Result runChild(const Options& o, const std::string& logFile) {
  vekproc::Command c;
  c.argv = {o.exe, o.testCase, "-r", "xml", "-o", o.report};
  c.argv.insert(c.argv.end(), o.extra.begin(), o.extra.end());
  for (const auto& u : o.unsetEnv) c.env.emplace_back(u, std::nullopt);
  if (!o.fault.empty()) c.env.emplace_back("VEK_EMU_FAULT", o.fault);
  for (const auto& s : o.setEnv) c.env.emplace_back(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
  c.workdir = o.workdir;
  c.out = vekproc::Sink::file(logFile);
  c.err = vekproc::Sink::merge();
  c.ownGroup = true;  // a timeout also ends the companions it started
  vekproc::Child child(c);
  gChild = child.pid();
  signal(SIGTERM, forwardSignal);
  signal(SIGINT, forwardSignal);
  vekproc::Result r = child.wait(o.timeoutSeconds);
  // Once wait has returned, the id may come to belong to another process, so a late signal must
  // find nothing to kill.
  gChild = 0;
  return r;
}

// Collapses each run of whitespace to one space and drops it at both ends, by holding a space back
// until another character follows. The limit includes the dots: 200 characters with limit 160
// become 157 plus "...".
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

std::string where(const vekreport::XmlNode& n) {
  std::string file = n.attr("filename");
  if (file.empty()) return "";
  return " at " + baseName(file) + ":" + n.attr("line");
}

// Both pointers refer into the report tree and own nothing, so a Failure must be turned into text
// before the tree is destroyed. A null node means that nothing failed.
struct Failure {
  const vekreport::XmlNode* node = nullptr;
  const vekreport::XmlNode* info = nullptr;  // the last message in scope before it
};

// The first thing in the test case that failed, in report order.
Failure firstFailure(const vekreport::XmlNode& n) {
  const vekreport::XmlNode* info = nullptr;
  for (const auto& c : n.children) {
    if (c->name == "Info") info = c.get();
    if ((c->name == "Expression" && c->attr("success") == "false") || c->name == "Failure" ||
        c->name == "FatalErrorCondition" || c->name == "Exception")
      return {c.get(), info};
    if (c->name == "Section") {
      // Sections are searched where they stand, which keeps report order across nesting. The inner
      // call starts without a message, so an Info outside the section is not attached to a failure
      // inside it.
      Failure f = firstFailure(*c);
      if (f.node) return f;
    }
  }
  return {};
}

// The harness's runtime-call check reports "Code: N" and "Str: <call>".
std::string checkedCall(const vekreport::XmlNode* info) {
  if (!info) return "";
  const std::string& t = info->text;
  size_t code = t.find("Code: "), str = t.find("Str: ");
  if (code == std::string::npos || str == std::string::npos) return "";
  // A text with the lines "Code: 3" and "Str: f(x)" yields "`f(x)` returned 3". If no line end
  // follows, the computed length is huge and substr stops at the end of the text.
  std::string c = t.substr(code + 6, t.find('\n', code) - code - 6);
  std::string call = t.substr(str + 5, t.find('\n', str) - str - 5);
  return "`" + oneLine(call, 140) + "` returned " + oneLine(c);
}

// Looks at the raw text of one element at a time: a needle spanning two elements is not found,
// whitespace must match exactly, and attributes are not searched.
bool containsText(const vekreport::XmlNode& n, const std::string& needle) {
  if (n.text.find(needle) != std::string::npos) return true;
  for (const auto& c : n.children)
    if (containsText(*c, needle)) return true;
  return false;
}

std::string describeFailure(const Failure& failure) {
  const vekreport::XmlNode& f = *failure.node;
  if (f.name == "Expression") {
    const auto* orig = f.child("Original");
    const auto* expanded = f.child("Expanded");
    const std::string text = oneLine(orig ? orig->text : "", 90);
    const std::string call = checkedCall(failure.info);
    // VEK_CHECK logs the call and then asserts a literal false, so the logged call is shown in
    // place of the expression. Other assertions show their own text, such as `a == b` (1 == 2).
    if (text == "false" && !call.empty()) return call + where(f);
    std::string s = "`" + text + "`";
    if (expanded && oneLine(expanded->text) != text) s += " (" + oneLine(expanded->text, 60) + ")";
    return s + where(f);
  }
  std::string kind = f.name == "Failure" ? "failure" : f.name == "Exception" ? "exception" : "fatal error";
  return kind + " \"" + oneLine(f.text, 90) + "\"" + where(f);
}

const vekreport::XmlNode* firstOf(const std::vector<const vekreport::XmlNode*>& nodes) {
  return nodes.empty() ? nullptr : nodes.front();
}

Verdict judge(const Options& o, const vekproc::Result& run, std::vector<std::string>* unseen) {
  *unseen = o.expectMessages;
  // Until the test case is judged, `unseen` keeps the full list, so a hung or crashed run also
  // reports each expected message as not mentioned.
  if (!run.started) return {"error", "could not start " + o.exe + ": " + run.error};
  if (run.timedOut)
    return {"hung", "no result after " + std::to_string(static_cast<int>(o.timeoutSeconds)) + " s"};

  const bool signalled = !run.exited;
  if (!std::ifstream(o.report)) {
    if (signalled) return {"crashed", std::string("signal ") + strsignal(run.signal) + ", no report"};
    return {"error", "no report written (exit status " + std::to_string(run.code) + ")"};
  }
  bool truncated = false;
  std::string error;
  auto root = vekreport::readXmlFile(o.report, &truncated, &error);
  if (!root) return {"error", "unreadable report: " + error};
  if (root->name != "Catch2TestRun") return {"error", "report is not Catch2 XML (root <" + root->name + ">)"};

  const vekreport::XmlNode* tc = nullptr;
  for (const auto& c : root->children) {
    if (c->name != "TestCase") continue;
    // Catch2 reads the case argument as a test pattern, which may select something else; a verdict
    // needs the exact name, reported once.
    if (c->attr("name") != o.testCase) return {"error", "report holds another test case: " + c->attr("name")};
    if (tc) return {"error", "test case reported twice"};
    tc = c.get();
  }
  // A signal outweighs a report that looks complete, and a report without its end counts as a
  // crash even after a normal exit.
  if (signalled || truncated) {
    std::string d = signalled ? std::string("signal ") + strsignal(run.signal) : "report cut off";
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
  // Failure is tested before skips, so a case that skips in one section and fails in another is
  // failed. A failed assertion counts even if the overall result claims success.
  if (overall->attr("success") == "false" || failure.node)
    return {"failed", failure.node ? describeFailure(failure) : ""};
  if (std::atoi(overall->attr("skips", "0").c_str()) > 0) {
    const auto* skip = firstOf(vekreport::findAll(*tc, "Skip"));
    return {"skipped", skip ? "\"" + oneLine(skip->text, 90) + "\"" + where(*skip) : ""};
  }
  return {"passed", ""};
}

void printLogTail(const std::string& logFile) {
  std::ifstream in(logFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // With 100 lines printing starts at index 60, with 12 at 0; the comparison keeps the unsigned
  // subtraction from wrapping.
  size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
  std::fprintf(stderr, "---- last %zu lines of %s ----\n", lines.size() - from, logFile.c_str());
  for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseArgs(argc, argv);
  std::remove(o.report.c_str());  // a stale report must never be judged
  const std::string logFile = o.report + ".log";
  const vekproc::Result run = runChild(o, logFile);
  std::vector<std::string> unseen;
  Verdict v = judge(o, run, &unseen);

  std::vector<std::string> problems;
  if (v.outcome != o.expect) problems.push_back("test case " + v.outcome + ", expected " + o.expect);
  // A signalled run has no exit status to compare. For failed and skipped any non-zero status will
  // do, while passed needs 0, so an exit status that contradicts the expectation is a mismatch
  // even when the outcome fits.
  if (run.exited) {
    const int code = run.code;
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
  // Flushed because the log tail goes to stderr and could otherwise overtake the verdict when both
  // streams share a file or pipe.
  std::fflush(stdout);
  if (!problems.empty()) printLogTail(logFile);

  if (!o.resultFile.empty()) {
    std::ofstream out(o.resultFile, std::ios::trunc);
    // One tab-separated record of verdict, outcome and detail, written for a mismatch too.
    out << (problems.empty() ? "ok" : "mismatch") << '\t' << v.outcome << '\t' << v.detail << '\n';
  }
  return problems.empty() ? 0 : 1;
}
