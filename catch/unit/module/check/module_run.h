// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One run of ModuleTest (or its companion) for vek-module-check, and the
// questions the checks ask of its XML report. Every unmet expectation is
// collected as a line of the final message rather than ending the check.
#ifndef VEK_CATCH_UNIT_MODULE_CHECK_MODULE_RUN_H
#define VEK_CATCH_UNIT_MODULE_CHECK_MODULE_RUN_H

#include <memory>
#include <string>
#include <vector>

#include "report_xml.h"
#include "vek_process.h"

namespace vekcheck {

struct Failures {
  std::vector<std::string> lines;
  void add(const std::string& line) { lines.push_back(line); }
};

struct Run {
  vekproc::Result process;
  std::unique_ptr<vekreport::XmlNode> report;  // null without a readable report
  std::string reportProblem;
  // For messages: the exit status, or why the program did not run.
  std::string status() const;
};

// Runs `argv` in `workdir` with its output captured.
Run runProgram(const std::vector<std::string>& argv, const std::string& workdir);
// Runs ModuleTest with `args` and the XML reporter writing to a file of the run's own.
Run runModuleTest(const std::string& exe, const std::string& workdir, const std::vector<std::string>& args);

// The report of test case `name`, when it was written to its end.
const vekreport::XmlNode* testCaseReport(const Run& run, const std::string& name);

// Requires test case `name` to have ended as `outcome`: "pass", "fail" or "skip".
void expectOutcome(const Run& run, const std::string& name, const std::string& outcome, Failures* f);

// What an element of a report must hold: attributes that match their full
// ECMAScript regex (present, any value, for ""), and text that matches
// `textRegex` from its start; with `firstChild`, the text is that of the
// element's first child, which must have that name.
struct ElementPattern {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string textRegex;
  std::string firstChild;
};

// Requires an element of `pattern` in the report of `name`; `what` names it in the message.
void expectElement(const Run& run, const std::string& name, const ElementPattern& pattern,
                   const std::string& what, Failures* f);

// Requires the five-line message of a failed check of `call` at file:line.
void expectCheckMessage(const Run& run, const std::string& name, const std::string& call,
                        const std::string& file, int line, Failures* f);

// `text` with the characters that ECMAScript regexes treat specially escaped.
std::string escapeRegex(const std::string& text);

}  // namespace vekcheck

#endif  // VEK_CATCH_UNIT_MODULE_CHECK_MODULE_RUN_H
