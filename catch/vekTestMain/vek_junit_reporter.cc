// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// JUnit report for CI dashboards, registered as "vek-junit". Unlike Catch2's
// own "junit" reporter it writes a <testcase> for every test case and every
// section that ran, also when nothing was recorded there: a test case whose
// checks all pass records no assertion (VEK_CHECK only reports failures), and
// a dashboard must still see it pass. Times are summed over all the runs of a
// test case that Catch2 makes to reach each of its sections.
#include "vek_junit_reporter.hh"

#include <unistd.h>

#include <catch2/catch_config.hpp>
#include <catch2/catch_test_case_info.hpp>
#include <catch2/catch_test_spec.hpp>
#include <catch2/interfaces/catch_interfaces_config.hpp>
#include <catch2/internal/catch_xmlwriter.hpp>
#include <catch2/reporters/catch_reporter_registrars.hpp>
#include <catch2/reporters/catch_reporter_streaming_base.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool reportLost = false;
// vek-junit reporters made so far: Catch2 makes them in the order of their
// specs, so the n-th one made writes where the n-th vek-junit spec says.
int reportersMade = 0;

// One <testcase>: a test case (its root section) or a section inside it.
struct JunitEntry {
  std::string name;  // "TestCase" or "TestCase/Section/Inner"
  double seconds = 0;
  std::vector<std::string> failures;  // expectation failures, one text each
  std::vector<std::string> errors;    // unexpected exceptions and fatal conditions
  std::vector<std::string> skips;
  std::string firstFailure;  // message attribute of <failure>/<error>
  std::string firstSkip;
};

struct JunitCase {
  std::string className;
  std::vector<JunitEntry> entries;  // [0] is the test case itself
  std::string stdOut;
  std::string stdErr;
  bool failedOverall = false;  // Catch2's verdict on the whole test case
  bool okToFail = false;
};

std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

std::string isoTimestamp(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

// The assertion as a console reader would see it: macro and expression, its
// expansion, the messages in scope, and where it stands.
std::string assertionText(const Catch::AssertionStats& stats) {
  const Catch::AssertionResult& result = stats.assertionResult;
  std::ostringstream text;
  switch (result.getResultType()) {
    case Catch::ResultWas::ThrewException:
      text << "unexpected exception";
      break;
    case Catch::ResultWas::FatalErrorCondition:
      text << "fatal error condition";
      break;
    case Catch::ResultWas::ExplicitSkip:
      text << "SKIPPED";
      break;
    case Catch::ResultWas::ExplicitFailure:
      text << "explicit failure";
      break;
    default:
      text << "FAILED";
      break;
  }
  if (result.hasExpression()) {
    text << ":\n  " << result.getExpressionInMacro();
    if (result.hasExpandedExpression() && result.getExpandedExpression() != result.getExpression())
      text << "\nwith expansion:\n  " << result.getExpandedExpression();
  }
  // The assertion's own message (a skip's reason, an exception's text) is
  // already the last of these.
  std::vector<std::string> messages;
  for (const auto& info : stats.infoMessages) messages.push_back(info.message);
  if (!messages.empty()) {
    text << "\nwith message" << (messages.size() > 1 ? "s" : "") << ":";
    for (const auto& m : messages) text << "\n  " << m;
  }
  text << "\nat " << result.getSourceInfo().file << ':' << result.getSourceInfo().line;
  return text.str();
}

// The short form a dashboard shows in its list: the expression, or the first
// message for assertions without one (skips, explicit failures, exceptions).
std::string assertionSummary(const Catch::AssertionStats& stats) {
  const Catch::AssertionResult& result = stats.assertionResult;
  std::string summary;
  if (result.hasExpression())
    summary = result.getExpressionInMacro();
  else if (result.hasMessage())
    summary = std::string(result.getMessage());
  else
    summary = "failed";
  const auto& where = result.getSourceInfo();
  return summary + " at " + where.file + ':' + std::to_string(where.line);
}

}  // namespace

bool vekJunitReportLost() {
  return reportLost;
}

class VekJunitReporter : public Catch::StreamingReporterBase {
 public:
  explicit VekJunitReporter(Catch::ReporterConfig&& config)
      : StreamingReporterBase(std::move(config)), destination_(destination(reportersMade++)) {
    m_preferences.shouldRedirectStdOut = true;
    m_preferences.shouldReportAllAssertions = false;
  }

  static std::string getDescription() {
    return "JUnit XML listing every test case and section that ran, with outcome and time";
  }

  void testRunStarting(const Catch::TestRunInfo& info) override {
    StreamingReporterBase::testRunStarting(info);
    started_ = std::chrono::steady_clock::now();
    startedWall_ = std::time(nullptr);
  }

  void testCaseStarting(const Catch::TestCaseInfo& info) override {
    StreamingReporterBase::testCaseStarting(info);
    JunitCase testCase;
    testCase.className = info.className.empty() ? std::string("global") : std::string(info.className);
    if (!m_config->name().empty())
      testCase.className = std::string(m_config->name()) + '.' + testCase.className;
    testCase.okToFail = info.okToFail();
    cases_.push_back(std::move(testCase));
    open_.clear();
  }

  void sectionStarting(const Catch::SectionInfo& info) override {
    StreamingReporterBase::sectionStarting(info);
    JunitCase& testCase = cases_.back();
    // The outermost section of every run is the test case itself.
    const std::string name =
        open_.empty() ? info.name : testCase.entries[open_.back()].name + '/' + info.name;
    size_t at = 0;
    while (at < testCase.entries.size() && testCase.entries[at].name != name) ++at;
    if (at == testCase.entries.size()) {
      testCase.entries.emplace_back();
      testCase.entries.back().name = name;
    }
    open_.push_back(at);
  }

  void assertionEnded(const Catch::AssertionStats& stats) override {
    const Catch::AssertionResult& result = stats.assertionResult;
    const bool skip = result.getResultType() == Catch::ResultWas::ExplicitSkip;
    if ((result.isOk() && !skip) || cases_.empty()) return;
    JunitCase& testCase = cases_.back();
    if (testCase.entries.empty()) {  // failure outside any section
      testCase.entries.emplace_back();
      testCase.entries.back().name = currentTestCaseInfo ? currentTestCaseInfo->name : std::string("?");
    }
    JunitEntry& entry = testCase.entries[open_.empty() ? 0 : open_.back()];
    const std::string text = assertionText(stats);
    if (skip) {
      if (entry.skips.empty()) entry.firstSkip = assertionSummary(stats);
      entry.skips.push_back(text);
      return;
    }
    if (entry.failures.empty() && entry.errors.empty()) entry.firstFailure = assertionSummary(stats);
    const auto type = result.getResultType();
    if (type == Catch::ResultWas::ThrewException || type == Catch::ResultWas::FatalErrorCondition)
      entry.errors.push_back(text);
    else
      entry.failures.push_back(text);
  }

  void sectionEnded(const Catch::SectionStats& stats) override {
    if (!open_.empty()) {
      cases_.back().entries[open_.back()].seconds += stats.durationInSeconds;
      open_.pop_back();
    }
    StreamingReporterBase::sectionEnded(stats);
  }

  void testCaseEnded(const Catch::TestCaseStats& stats) override {
    JunitCase& testCase = cases_.back();
    if (testCase.entries.empty()) {
      testCase.entries.emplace_back();
      testCase.entries.back().name = stats.testInfo->name;
    }
    testCase.stdOut += stats.stdOut;
    testCase.stdErr += stats.stdErr;
    testCase.failedOverall = stats.totals.testCases.failed > 0;
    // A verdict without a failed assertion ([!shouldfail] that passed, or a
    // run with -w NoAssertions) still shows as a failure on the test case.
    bool anyRecorded = false;
    for (const auto& entry : testCase.entries)
      anyRecorded |= !entry.failures.empty() || !entry.errors.empty();
    if (testCase.failedOverall && !anyRecorded) {
      const std::string why = testCase.okToFail ? "marked to fail, but passed"
                                                : "failed without a failed assertion (no assertions?)";
      testCase.entries[0].failures.push_back(why);
      testCase.entries[0].firstFailure = why;
    }
    open_.clear();
    StreamingReporterBase::testCaseEnded(stats);
  }

  void testRunEnded(const Catch::TestRunStats& stats) override {
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    writeReport(stats, total);
    errno = 0;
    m_stream.flush();
    if (!m_stream) {
      const int err = errno;
      reportLost = true;
      std::fprintf(stderr, "vek-junit: the report could not be written to %s%s%s\n", destination_.c_str(),
                   err ? ": " : "", err ? std::strerror(err) : "");
    }
    StreamingReporterBase::testRunEnded(stats);
  }

 private:
  // Where the `ordinal`-th vek-junit reporter writes, for the message that
  // says it could not.
  std::string destination(int ordinal) const {
    if (const auto* config = dynamic_cast<const Catch::Config*>(m_config)) {
      for (const auto& spec : config->getProcessedReporterSpecs()) {
        if (spec.name != "vek-junit" || ordinal-- != 0) continue;
        const std::string& file = spec.outputFilename;
        if (file.empty() || file == "-") return "standard output";
        if (file == "%stderr" || file == "%debug") return "standard error";
        if (file == "%stdout") return "standard output";
        return "'" + file + "'";
      }
    }
    return "its output";
  }

  enum class Outcome { Passed, Failed, Error, Skipped };

  // An entry holds what happened in it and in the sections nested inside it;
  // the test case's own entry thus fails when any of its sections does.
  static bool covers(const JunitCase& testCase, size_t outer, size_t inner) {
    const std::string& name = testCase.entries[outer].name;
    const std::string& other = testCase.entries[inner].name;
    return inner == outer || (other.size() > name.size() && other.compare(0, name.size(), name) == 0 &&
                              other[name.size()] == '/');
  }

  // Failures of a [!mayfail] or [!shouldfail] test case that Catch2 accepts.
  static bool allowedFailure(const JunitCase& testCase) {
    return testCase.okToFail && !testCase.failedOverall;
  }

  static Outcome outcomeOf(const JunitCase& testCase, size_t index) {
    bool error = false, failure = false, skip = false;
    for (size_t i = 0; i < testCase.entries.size(); ++i) {
      if (!covers(testCase, index, i)) continue;
      const JunitEntry& e = testCase.entries[i];
      error |= !e.errors.empty();
      failure |= !e.failures.empty();
      skip |= !e.skips.empty();
    }
    if (error) return Outcome::Error;
    if (failure) return Outcome::Failed;
    if (skip) return Outcome::Skipped;
    return Outcome::Passed;
  }

  void writeReport(const Catch::TestRunStats& stats, double totalSeconds) {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
    for (const auto& testCase : cases_) {
      for (size_t i = 0; i < testCase.entries.size(); ++i) {
        ++tests;
        switch (outcomeOf(testCase, i)) {
          case Outcome::Failed:
            if (allowedFailure(testCase))
              ++skipped;
            else
              ++failures;
            break;
          case Outcome::Error:
            if (allowedFailure(testCase))
              ++skipped;
            else
              ++errors;
            break;
          case Outcome::Skipped:
            ++skipped;
            break;
          case Outcome::Passed:
            break;
        }
      }
    }

    Catch::XmlWriter xml(m_stream);
    auto suites = xml.scopedElement("testsuites");
    auto suite = xml.scopedElement("testsuite");
    suite.writeAttribute("name", stats.runInfo.name);
    suite.writeAttribute("errors", errors);
    suite.writeAttribute("failures", failures);
    suite.writeAttribute("skipped", skipped);
    suite.writeAttribute("tests", tests);
    suite.writeAttribute("hostname", hostName());
    suite.writeAttribute("time", formatSeconds(totalSeconds));
    suite.writeAttribute("timestamp", isoTimestamp(startedWall_));
    {
      auto properties = xml.scopedElement("properties");
      xml.scopedElement("property")
          .writeAttribute("name", "random-seed")
          .writeAttribute("value", m_config->rngSeed());
      if (m_config->testSpec().hasFilters()) {
        std::string filters;
        for (const auto& f : m_config->getTestsOrTags()) filters += (filters.empty() ? "" : " ") + f;
        xml.scopedElement("property").writeAttribute("name", "filters").writeAttribute("value", filters);
      }
    }
    for (const auto& testCase : cases_) {
      for (size_t i = 0; i < testCase.entries.size(); ++i) writeEntry(xml, testCase, i);
    }
  }

  void writeEntry(Catch::XmlWriter& xml, const JunitCase& testCase, size_t index) {
    const JunitEntry& entry = testCase.entries[index];
    auto element = xml.scopedElement("testcase");
    element.writeAttribute("classname", testCase.className);
    element.writeAttribute("name", entry.name);
    element.writeAttribute("time", formatSeconds(entry.seconds));
    element.writeAttribute("status", "run");
    const Outcome outcome = outcomeOf(testCase, index);
    if (allowedFailure(testCase) && (outcome == Outcome::Failed || outcome == Outcome::Error)) {
      xml.scopedElement("skipped").writeAttribute(
          "message", "failed as the test case allows ([!mayfail] or [!shouldfail])");
    } else if (outcome == Outcome::Skipped) {
      xml.scopedElement("skipped").writeAttribute("message",
                                                  firstInside(testCase, index, &JunitEntry::firstSkip));
    } else if (outcome == Outcome::Failed || outcome == Outcome::Error) {
      const char* tag = outcome == Outcome::Error ? "error" : "failure";
      if (entry.failures.empty() && entry.errors.empty()) {
        // It failed in a nested section: point there.
        auto failure = xml.scopedElement(tag);
        failure.writeAttribute("message", firstInside(testCase, index, &JunitEntry::firstFailure));
        failure.writeText("failed in section \"" + firstFailingSection(testCase, index) + '"',
                          Catch::XmlFormatting::Newline);
      }
      for (const auto& text : entry.errors) {
        xml.scopedElement("error")
            .writeAttribute("message", entry.firstFailure)
            .writeText(text, Catch::XmlFormatting::Newline);
      }
      for (const auto& text : entry.failures) {
        xml.scopedElement("failure")
            .writeAttribute("message", entry.firstFailure)
            .writeText(text, Catch::XmlFormatting::Newline);
      }
    }
    if (index == 0) {
      if (!testCase.stdOut.empty())
        xml.scopedElement("system-out").writeText(testCase.stdOut, Catch::XmlFormatting::Newline);
      if (!testCase.stdErr.empty())
        xml.scopedElement("system-err").writeText(testCase.stdErr, Catch::XmlFormatting::Newline);
    }
  }

  static std::string firstInside(const JunitCase& testCase, size_t index, std::string JunitEntry::*field) {
    for (size_t i = 0; i < testCase.entries.size(); ++i)
      if (covers(testCase, index, i) && !(testCase.entries[i].*field).empty())
        return testCase.entries[i].*field;
    return "";
  }

  static std::string firstFailingSection(const JunitCase& testCase, size_t index) {
    for (size_t i = 0; i < testCase.entries.size(); ++i) {
      const JunitEntry& e = testCase.entries[i];
      if (covers(testCase, index, i) && (!e.failures.empty() || !e.errors.empty())) return e.name;
    }
    return "?";
  }

  std::string destination_;
  std::vector<JunitCase> cases_;
  std::vector<size_t> open_;  // indices of the sections entered, outermost first
  std::chrono::steady_clock::time_point started_;
  std::time_t startedWall_ = 0;
};

CATCH_REGISTER_REPORTER("vek-junit", VekJunitReporter)
