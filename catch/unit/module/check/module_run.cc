// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module_run.h"

#include <filesystem>
#include <regex>

namespace vekcheck {

// Starts a program, reads the XML report it leaves and tells whether that report holds what a
// check expects. runProgram captures both output streams; runModuleTest builds on it, adding the
// reporter argument and parsing the file afterwards. The expect functions return silently when the
// expectation is met and otherwise add a line to the caller's Failures, so a missing report
// becomes a failure line instead of a null access.
std::string Run::status() const {
  if (!process.started) return process.error;
  if (!process.exited) return "signal " + std::to_string(process.signal);
  return std::to_string(process.code);
}

Run runProgram(const std::vector<std::string>& argv, const std::string& workdir) {
  vekproc::Command c;
  c.argv = argv;
  c.workdir = workdir;
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::capture();
  Run run;
  run.process = vekproc::run(c);
  return run;
}

Run runModuleTest(const std::string& exe, const std::string& workdir, const std::vector<std::string>& args) {
  const std::string xmlFile = workdir + "/report.xml";
  std::error_code ec;
  // Removes the report of an earlier run, which would otherwise be judged if this run ended before
  // writing its own. The error is ignored, as there may be no such file.
  std::filesystem::remove(xmlFile, ec);
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--reporter", "xml::out=" + xmlFile});
  Run run = runProgram(argv, workdir);
  bool truncated = false;
  run.report = vekreport::readXmlFile(xmlFile, &truncated, &run.reportProblem);
  // A cut-off report is kept: test cases that were closed before the end can still be judged, and
  // testCaseReport passes over the others.
  if (run.report && truncated) run.reportProblem = "the report is cut off";
  return run;
}

const vekreport::XmlNode* testCaseReport(const Run& run, const std::string& name) {
  if (!run.report) return nullptr;
  // The result points into run.report, so it is valid only as long as the Run keeps that report.
  for (const auto* tc : vekreport::findAll(*run.report, "TestCase"))
    if (tc->attr("name") == name && tc->closed) return tc;
  return nullptr;
}

namespace {

// The report of `name`, or a failure line saying there is none.
const vekreport::XmlNode* requireReport(const Run& run, const std::string& name, Failures* f) {
  const auto* tc = testCaseReport(run, name);
  if (!tc) {
    std::string why = "exit status " + run.status();
    if (!run.reportProblem.empty()) why += "; " + run.reportProblem;
    f->add(name + ": no complete report (" + why + ")");
  }
  return tc;
}

bool fullMatch(const std::string& value, const std::string& regex) {
  return std::regex_match(value, std::regex(regex));
}

bool matchesPattern(const vekreport::XmlNode& n, const ElementPattern& p) {
  for (const auto& [key, regex] : p.attrs) {
    if (n.attrs.count(key) == 0) return false;
    if (!regex.empty() && !fullMatch(n.attr(key), regex)) return false;
  }
  const std::string* text = &n.text;
  if (!p.firstChild.empty()) {
    if (n.children.empty() || n.children.front()->name != p.firstChild) return false;
    if (n.text.find_first_not_of(" \n") != std::string::npos) return false;  // nothing before it
    text = &n.children.front()->text;
  }
  // match_continuous ties the match to the start of the text but not to its end, so further text
  // may follow. An empty textRegex therefore matches any text.
  return std::regex_search(*text, std::regex(p.textRegex), std::regex_constants::match_continuous);
}

}  // namespace

void expectOutcome(const Run& run, const std::string& name, const std::string& outcome, Failures* f) {
  const auto* tc = requireReport(run, name, f);
  if (!tc) return;
  const auto* result = tc->child("OverallResult");
  const std::string success = result ? result->attr("success", "(none)") : "(none)";
  const std::string skips = result ? result->attr("skips", "(none)") : "(none)";
  // Without an OverallResult both values are `(none)`, which meets no outcome. A skipped test also
  // has success `true`, so the skips count is what separates it from a pass. Any outcome other
  // than pass or fail is treated as skip.
  bool met;
  if (outcome == "pass")
    met = success == "true" && skips == "0";
  else if (outcome == "fail")
    met = success == "false";
  else
    met = success == "true" && skips == "1";
  if (!met)
    f->add(name + ": expected to " + outcome +
           ", its report ends differently: OverallResult success=" + success + " skips=" + skips);
}

void expectElement(const Run& run, const std::string& name, const ElementPattern& pattern,
                   const std::string& what, Failures* f) {
  const auto* tc = testCaseReport(run, name);
  if (tc)
    for (const auto* n : vekreport::findAll(*tc, pattern.tag))
      if (matchesPattern(*n, pattern)) return;
  f->add(name + ": " + what + " missing from its report");
}

void expectCheckMessage(const Run& run, const std::string& name, const std::string& call,
                        const std::string& file, int line, Failures* f) {
  // The call and file are escaped to match literally, and any folder may precede the file. The
  // newline after the line number keeps an expected 15 from matching 152.
  const std::regex message("Error: [^\n]+\n    Code: [0-9]+\n    Str: " + escapeRegex(call) +
                           "\n    In File: [^\n]*" + escapeRegex(file) +
                           "\n    At line: " + std::to_string(line) + "\n");
  const auto* tc = testCaseReport(run, name);
  if (tc)
    for (const auto* info : vekreport::findAll(*tc, "Info"))
      if (std::regex_search(info->text, message)) return;
  f->add(name + ": the failed-check message of `" + call + "` at " + file + ":" + std::to_string(line) +
         " missing from its report");
}

std::string escapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Puts a backslash before each special character: `f(&x)` becomes `f\(&x\)`.
    if (std::string("[]\\^$.|?*+(){}").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vekcheck
