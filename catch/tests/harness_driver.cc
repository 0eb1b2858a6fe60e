// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runs the harness probe in child processes and checks what a user of the
// harness sees: its report, its own output lines and its exit status.
#include <unistd.h>
#include <vek/vek_runtime.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report_xml.h"
#include "vek_process.h"

namespace fs = std::filesystem;

namespace {

// Both macros must arrive from the build as string literals. kProbeSource is compared character
// for character with the file names in the child's reports, so it has to be the same path the
// probe was compiled with, and markerLine also opens it at run time, so the source must still be
// there when the driver runs.
const std::string kProbe = PROBE_EXE;
const std::string kProbeSource = PROBE_SOURCE;

// Snapshot of one finished child, filled by runProbe. `code` means something only while `exited`
// is true, so tests require `exited` before they judge it. With xml=false the last three fields
// keep their defaults, and the report helpers below then act as if nothing had been reported.
struct Run {
  bool exited = false;
  int code = -1;    // exit status when exited
  int signal = 0;   // terminating signal otherwise
  std::string out;  // standard output
  std::string err;  // standard error
  std::string xml;  // the XML report, when one was asked for
  // The report parsed (null when unreadable), and whether it was written to its end.
  std::shared_ptr<const vekreport::XmlNode> report;
  // Needs both a parsed tree and no truncation. The abort tests use it to tell a child that died
  // before its report was closed from one that died afterwards.
  bool complete = false;
};

// nullopt unsets the variable in the child.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A file that cannot be opened gives an empty string, not an error. Callers notice later:
// markerLine ends in its FAIL, and an empty report has no elements to find.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkstemp replaces the six X's in place, which is why the pattern is a mutable string, and creates
// the file, so the name is already taken when the child gets it. The descriptor is closed at once
// because only the path is needed; removing the file is the caller's job.
std::string tempFile(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  REQUIRE(fd >= 0);
  close(fd);
  return pattern;
}

// Runs the probe to its end and hands back all it left behind. Only a child that could not be
// started fails the test here; exit status and signal are left to the caller, since several tests
// expect a crash. Pass xml=false when the arguments must reach the probe with nothing appended.
Run runProbe(std::vector<std::string> args, const Env& env = {}, bool xml = true,
             const std::string& exe = kProbe) {
  std::string xmlPath;
  if (xml) {
    xmlPath = tempFile("vek_driver_xml_");
    // Sending the report to a file keeps standard output free for the probe's own lines, which is
    // what lets tests compare run.out as a whole string.
    args.push_back("-r");
    args.push_back("xml::out=" + xmlPath);
  }
  vekproc::Command c;
  c.argv = {exe};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  // Start from a known environment: only what the row asks for.
  c.env = {
      {"VT_LOG_ENABLE", std::nullopt}, {"VEK_TEST_LEVEL", std::nullopt}, {"PROBE_TRACK_BOGUS", std::nullopt}};
  // Appended after the unsets, so for a variable named in both, such as VT_LOG_ENABLE, the row's
  // value is the later entry.
  c.env.insert(c.env.end(), env.begin(), env.end());
  c.out = vekproc::Sink::capture();
  c.err = vekproc::Sink::capture();
  const vekproc::Result r = vekproc::run(c);
  // Placed before the REQUIRE so that the reason for a failed start is attached to the failure.
  INFO(r.error);
  REQUIRE(r.started);

  Run run;
  run.exited = r.exited;
  run.code = r.code;
  run.signal = r.signal;
  run.out = r.out;
  run.err = r.err;
  if (xml) {
    run.xml = readFile(xmlPath);
    // The text is already in run.xml, so the file can go before any test looks at the result,
    // whichever way the child ended.
    fs::remove(xmlPath);
    bool truncated = false;
    std::string error;
    // Truncation is reported apart from the tree, so a report that was cut short can still be
    // searched while `complete` stays false.
    run.report = vekreport::parseXml(run.xml, &truncated, &error);
    run.complete = run.report && !truncated;
  }
  return run;
}

// Newlines are dropped and a final one adds no extra element: "a\n\nb\n" gives "a", "" and "b".
// Blank lines are kept, which helpEntries and levelLines depend on.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Compares whole lines, so a longer line that merely contains the wanted text is not counted.
size_t countLines(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (const auto& l : splitLines(text)) n += l == line ? 1 : 0;
  return n;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Line of the probe source that carries "probe:<marker>".
int markerLine(const std::string& marker) {
  // Looking the line up at run time keeps the expected line numbers right when the probe is edited
  // above a marker.
  const auto lines = splitLines(readFile(kProbeSource));
  for (size_t i = 0; i < lines.size(); ++i) {
    // This is a substring match and the first hit wins, so no marker may be the beginning of
    // another that stands earlier in the probe. The index counts from 0 and reported lines from 1,
    // hence the + 1.
    if (contains(lines[i], "// probe:" + marker)) return static_cast<int>(i + 1);
  }
  FAIL("no marker " << marker << " in " << kProbeSource);
  // Not reached, because FAIL throws; it only gives the function a value on every path.
  return 0;
}

// `text` has its surrounding white space trimmed, and `line` is -1 when the element carries no
// line attribute, which no real marker line can equal.
struct Located {
  std::string file;
  int line;
  std::string text;
};

// The report's elements named `tag` (<Info>, <Skip>) with their location.
std::vector<Located> elements(const Run& run, const std::string& tag) {
  std::vector<Located> found;
  // An unreadable report looks the same as one without such elements. Tests that expect an element
  // fail on the size; a test that expects none must show in some other way that there was a
  // report.
  if (!run.report) return found;
  for (const auto* n : vekreport::findAll(*run.report, tag))
    found.push_back({n->attr("filename"), std::stoi(n->attr("line", "-1")), vekreport::trimmed(n->text)});
  return found;
}

// One assertion from the report. `type` is the macro that made it, such as REQUIRE, and `original`
// is the expression as written in the source, before its values are filled in. Catch2's XML
// reporter leaves out passing assertions unless asked for them, so in these runs the list holds
// the failures.
struct Expression {
  bool success;
  std::string type;
  std::string file;
  int line;
  std::string original;
};

std::vector<Expression> expressions(const Run& run) {
  std::vector<Expression> found;
  if (!run.report) return found;
  for (const auto* n : vekreport::findAll(*run.report, "Expression")) {
    // The child element may be absent; the expression is then recorded with an empty text instead
    // of being dropped, so the count stays right.
    const auto* original = n->child("Original");
    found.push_back({n->attr("success") == "true", n->attr("type"), n->attr("filename"),
                     std::stoi(n->attr("line", "-1")), original ? vekreport::trimmed(original->text) : ""});
  }
  return found;
}

// An attribute of the run's totals (<OverallResults> of the whole run).
std::string runTotal(const Run& run, const std::string& key) {
  const auto* totals = run.report ? run.report->child("OverallResults") : nullptr;
  // Neither fallback is a number, so comparing with "0" fails when the attribute or the whole
  // element is missing, and the printed value tells which of the two it was.
  return totals ? totals->attr(key, "(none)") : "(no totals)";
}

// The <OverallResult> of test case `name`.
const vekreport::XmlNode* caseResult(const Run& run, const std::string& name) {
  // Null stands for no report as well as for no test case of that name, so callers must require
  // the pointer before using it.
  if (!run.report) return nullptr;
  for (const auto* tc : vekreport::findAll(*run.report, "TestCase"))
    if (tc->attr("name") == name) return tc->child("OverallResult");
  return nullptr;
}

// The size test comes first because the subtraction is unsigned and would wrap around for a tail
// longer than the text. Tests use this for harness files, whose leading folders depend on where
// the tree was built.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Asks the runtime for the text, so expected messages follow its wording instead of repeating it
// here. The cast lets rows hold plain numbers such as 801.
std::string errorText(int code) {
  return vekGetErrorString(static_cast<vekError_t>(code));
}

// Everything known about a child, for INFO right after the run: the process is gone by the time a
// check fails, so this text is all there is to diagnose it with.
std::string describe(const Run& run) {
  std::ostringstream text;
  text << "exited=" << run.exited << " code=" << run.code << " signal=" << run.signal << "\n--- stdout\n"
       << run.out << "--- stderr\n"
       << run.err << "--- xml\n"
       << run.xml;
  return text.str();
}

}  // namespace

// GENERATE repeats the body once per row, each time with a fresh child. The line expected in the
// message and the line expected on the assertion both come from the row's marker, so the probe
// must keep each marker on the line of the failing macro. callText must match the macro's argument
// as the probe spells it, odd spacing included.
TEST_CASE("VEK_CHECK: a failing call ends the test case with the five-line message") {
  struct Row {
    const char* testCase;
    const char* marker;
    int code;
    const char* callText;
    // Null for the row whose call prints no EVAL line; the evaluation count is then not checked.
    const char* evalTag;
  };
  const Row row = GENERATE(values<Row>({
      {"probe_check_fail_one", "fail-one", 1, "static_cast<vekError_t>( countedCall (\"fail1\", 1) )",
       "EVAL fail1"},
      {"probe_check_fail_alloc", "fail-alloc", 2, "A_h == 0 ? vekErrorOutOfMemory : vekSuccess", nullptr},
      {"probe_check_fail_801", "fail-801", 801, "countedCall(\"fail801\", 801)", "EVAL fail801"},
  }));
  const Run run = runProbe({row.testCase});
  INFO(describe(run));
  const int line = markerLine(row.marker);
  // A failed check has to end the child through a normal exit. Without this, `code` could still be
  // its default of -1 and pass the next check.
  REQUIRE(run.exited);
  CHECK(run.code != 0);

  const auto infos = elements(run, "Info");
  REQUIRE(infos.size() == 1);
  CHECK(infos[0].file == kProbeSource);
  CHECK(infos[0].line == line);
  // The location appears twice, once as the element's attributes above and once inside the
  // message, and both must point into the probe instead of the header that defines the macro.
  CHECK(infos[0].text == "Error: " + errorText(row.code) + "\n    Code: " + std::to_string(row.code) +
                             "\n    Str: " + row.callText + "\n    In File: " + kProbeSource +
                             "\n    At line: " + std::to_string(line));

  const auto failed = expressions(run);
  // The macro asserts a bare `false`, so the failed expression says nothing about the call; code,
  // text and call can be learnt only from the Info message.
  REQUIRE(failed.size() == 1);
  CHECK_FALSE(failed[0].success);
  CHECK(failed[0].type == "REQUIRE");
  CHECK(failed[0].original == "false");
  CHECK(failed[0].file == kProbeSource);
  CHECK(failed[0].line == line);

  CHECK_FALSE(contains(run.out, "NOT_REACHED"));
  // The message needs the call's result as well as its text, and exactly one EVAL line shows that
  // the call still ran only once.
  if (row.evalTag) CHECK(countLines(run.out, row.evalTag) == 1);
}

TEST_CASE("VEK_CHECK: 0 and 704 pass, and the call is evaluated once") {
  const Run run = runProbe({"probe_check_pass"});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  // Comparing the whole output checks three things at once: each call ran, none ran twice, which
  // would repeat its EVAL line, and the test case went on to its last statement.
  CHECK(run.out == "EVAL pass0\nEVAL pass704\nEVAL abort704\nAFTER_PASS\n");
}

TEST_CASE("VEK_CHECK_ABORT: a failing call prints one line and aborts before any report") {
  const Run run = runProbe({"probe_check_abort"});
  INFO(describe(run));
  CHECK_FALSE(run.exited);
  CHECK(run.signal == SIGABRT);
  // With the runtime's text for code 1 filled in, the line reads: error: '<text>'(1) from
  // returnsCode(1) at <probe source>:<line of the abort marker>. Equality also rules out further
  // output after it.
  CHECK(run.out == "error: '" + errorText(1) + "'(1) from returnsCode(1) at " + kProbeSource + ":" +
                       std::to_string(markerLine("abort")) + "\n");
  // The report is unreadable or cut off here. The test of results never finalised ends in the same
  // signal but with a complete report, so this flag is what separates the two cases.
  CHECK_FALSE(run.complete);
}

TEST_CASE("VEK_SKIP_TEST: one marker line, then a skip with the reason") {
  const Run run = runProbe({"probe_skip"});
  INFO(describe(run));
  REQUIRE(run.exited);
  // The marker carries no reason, and nothing after the skip runs.
  CHECK(run.out == "DEVICE 0\nDEVICE 1\nVEK_SKIP_THIS_TEST\n");
  const auto skips = elements(run, "Skip");
  REQUIRE(skips.size() == 1);
  // The reason is looked for in the report, since the marker line on standard output does not
  // carry it.
  CHECK(skips[0].text == "GPU does not support managed memory.");
  CHECK(skips[0].file == kProbeSource);
  CHECK(skips[0].line == markerLine("skip"));
  const auto* result = caseResult(run, "probe_skip");
  // Also proves that the report was read, which the last check relies on: expressions() is empty
  // for a missing report too.
  REQUIRE(result);
  CHECK(result->attr("success") == "true");
  CHECK(result->attr("skips") == "1");
  CHECK(expressions(run).empty());
}

TEST_CASE("VT_LOG: VT_LOG_ENABLE switches logging on when it is set and not empty") {
  // An unset variable and an empty one are separate rows, both off. "0" and "false" are on,
  // because only the presence of text counts and not its meaning.
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  const Row row =
      GENERATE(values<Row>({{std::nullopt, false}, {"", false}, {"0", true}, {"false", true}, {"1", true}}));
  CAPTURE(row.value.value_or("(unset)"));
  const Run run = runProbe({"probe_log"}, {{"VT_LOG_ENABLE", row.value}});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  if (!row.on) {
    // The probe's closing line on its own shows that neither the store nor the probe logged
    // anything.
    CHECK(run.out == "END_LOG\n");
    // Leaves only the current row; GENERATE enters the test case again for the next one.
    return;
  }
  // The store's start-of-run lines, then the probe's own; every format ends
  // with a newline and VT_LOG adds one more.
  CHECK(run.out ==
        "[TestParameterStore] level_0: 3 memory sizes, 2 block sizes, 100 iterations\n\n"
        "[TestParameterStore] level_1: 7 memory sizes, 6 block sizes, 1000 iterations\n\n"
        "[TestParameterStore] level_2: 14 memory sizes, 10 block sizes, 5 iterations\n\n"
        "[TestParameterStore] level_3: 3 memory sizes, 3 block sizes, 5 iterations\n\n"
        "[TestParameterStore] level_4: 5 memory sizes, 3 block sizes, 10 iterations\n\n"
        "[TestParameterStore] Initialization complete - 5 levels loaded\n\n"
        "probe log line 7\n\n"
        "probe second\n"
        "END_LOG\n");
}

TEST_CASE("Parameters: activating a level logs its parameters, an unknown one a warning") {
  const Run run = runProbe({"probe_params_log"}, {{"VT_LOG_ENABLE", "1"}});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  const auto begin = run.out.find("BEGIN_PARAMS\n");
  const auto end = run.out.find("END_PARAMS\n");
  // Both markers must exist before the cut: with npos, begin + 13 would wrap around to 12 and take
  // the wrong text without any error.
  REQUIRE(begin != std::string::npos);
  REQUIRE(end != std::string::npos);
  // 13 is the length of "BEGIN_PARAMS" plus its newline. Taking only the part between the markers
  // leaves out the store's start-of-run lines, which are logged in this run too.
  const std::string logged = run.out.substr(begin + 13, end - begin - 13);
  // The counts of 14, 10 and 5 are those of level_2 in the start-of-run lines that the VT_LOG test
  // expects, so a change to that level's parameters has to be made in both places.
  CHECK(logged ==
        "[TestParameterStore] Activating level: level_2\n\n"
        "[TestParameterStore]   Memory sizes: 14 (64 bytes to 2147483648 bytes)\n\n"
        "[TestParameterStore]   Block sizes: 10 (32 to 1024)\n\n"
        "[TestParameterStore]   Iterations: 5\n\n"
        "[TestParameterStore] Warning: Level '' not found, using defaults\n\n");
}

namespace {

// The help output's option table, one (options, description) pair per
// option, each column's wrapped lines joined with single spaces.
std::vector<std::pair<std::string, std::string>> helpEntries(const std::string& help) {
  // Cuts every table line at the column where descriptions begin. That column is read from the
  // help option's own line, so the parser adapts to the layout but depends on the wording of that
  // one entry.
  const auto lines = splitLines(help);
  size_t column = std::string::npos;
  for (const auto& line : lines) {
    if (line.rfind("  -?, -h, --help", 0) == 0) column = line.find("display usage information");
  }
  REQUIRE(column != std::string::npos);
  // Strips spaces only; a string made up of nothing but spaces gives an empty one, which join then
  // ignores.
  auto trim = [](const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  };
  auto join = [](std::string& to, const std::string& part) {
    if (part.empty()) return;
    if (!to.empty()) to += ' ';
    to += part;
  };
  std::vector<std::pair<std::string, std::string>> entries;
  bool inTable = false;
  for (const auto& line : lines) {
    if (line == "where options are:") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    // The first blank line after the heading ends the table, so text printed below it is not taken
    // for options.
    if (line.empty()) break;
    const std::string left = trim(line.substr(0, std::min(column, line.size())));
    // substr throws when its start lies beyond the end, so a line that stops before the
    // description column has to be handled apart.
    const std::string right = line.size() > column ? trim(line.substr(column)) : "";
    // A left part that begins with a dash opens a new option; any other line continues the one
    // before it. A wrapped description has an empty left part, so only its right part is added.
    // The test for an empty list keeps back() valid if the first line does not begin with a dash.
    if (left.rfind('-', 0) == 0 || entries.empty()) entries.emplace_back();
    join(entries.back().first, left);
    join(entries.back().second, right);
  }
  return entries;
}

}  // namespace

TEST_CASE("Options: the help lists the harness's options after the framework's") {
  const Run run = runProbe({"--help"}, {}, false);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  // The probe prints its fields as OPT lines, so their absence shows that asking for help ran no
  // test that prints them.
  CHECK_FALSE(contains(run.out, "OPT "));
  CHECK(run.err.empty());

  // Order matters, because the entries are compared by position with the end of the table. -C and
  // -R each appear twice on purpose; which option such a flag reaches is tested in the next test
  // case.
  const std::vector<std::pair<std::string, std::string>> harness{
      {"-I, --iterations <iterations>", "Number of iterations used for performance tests (default: 1000)"},
      {"-W, --warmups <warmups>", "Number of warmup iterations used for performance tests (default: 100)"},
      {"-S, --no-display", "Do not display the output of performance tests"},
      {"-P, --progress", "Show progress bar when running performance tests"},
      {"-C, --cg-iterations <cg_iterations>",
       "Number of iterations used for cooperative groups sync tests (default: 5)"},
      {"-C, --cg-reduction-factor <cg_reduction_factor>",
       "Percentage of warp sizes for shuffle tests to be actually tested (default: 10)"},
      {"-F, --warp-reduction-factor <warp_reduction_factor>",
       "Percentage of lane mask iterations for warp shuffle tests to be tested (default: 6.25)"},
      {"-A, --accuracy-iterations <accuracy_iterations>",
       "Number of iterations used for math accuracy tests with randomly generated inputs (default: 2^32)"},
      {"-M, --accuracy-max-memory <accuracy_max_memory>",
       "Percentage of global device memory allowed for math accuracy tests in case the global device memory "
       "is "
       "lower than max_memory (default: 80%)"},
      {"-R, --reduce-iterations <reduce_iterations>",
       "Number of iterations for fuzzing reduce operations (default: 1)"},
      {"-Z, --reduce-input-size <reduce_input_size>",
       "Size of the input for the reduce sync operations performance test (megabytes) (default: 50)"},
      {"-X, --max-memory <max_memory>",
       "Maximum amount of memory to use for math accuracy tests (default: 2GB)"},
      {"-R, --reduction-factor <reduction_factor>",
       "Percentage of test data to be actually tested (default: 0.1%)"},
  };
  const auto entries = helpEntries(run.out);
  // Requires more than 13 + 20 = 33 entries. This shows that the framework's own options are there
  // in number, and it keeps the end() - size() arithmetic below within the vector.
  REQUIRE(entries.size() > harness.size() + 20);
  CHECK(entries.front().first == "-?, -h, --help");
  // The framework's options come first, the harness's thirteen last, in order.
  const std::vector<std::pair<std::string, std::string>> tail(entries.end() - harness.size(), entries.end());
  for (size_t i = 0; i < harness.size(); ++i) {
    CAPTURE(i);
    CHECK(tail[i] == harness[i]);
  }
  const std::vector<std::pair<std::string, std::string>> framework(entries.begin(),
                                                                   entries.end() - harness.size());
  // One well-known framework option serves as a witness that the front part really is Catch2's
  // list, while the loop also makes sure that no harness entry is listed a second time there.
  bool frameworkHasShards = false;
  for (const auto& entry : framework) {
    CAPTURE(entry.first);
    CHECK(std::find(harness.begin(), harness.end(), entry) == harness.end());
    frameworkHasShards = frameworkHasShards || entry.first.rfind("--shard-index", 0) == 0;
  }
  CHECK(frameworkHasShards);
}

TEST_CASE("Options: values reach their fields, and shared short flags reach the earlier option") {
  // `changed` names only the fields that should differ from their defaults. Its keys must be
  // spelled as in `expected` below, since a key that matches nothing there is never looked up.
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::string> changed;
  };
  // The rows cover no options at all, the shared flags, every long form, and the remaining short
  // forms. 18446744073709551615 is 2^64 - 1, so accuracy_iterations must hold a full unsigned
  // 64-bit value, and -21 shows that a negative number gets through. Most rows name no test: the
  // probe's default selection must then print the OPT lines and nothing else.
  const Row row = GENERATE(values<Row>({
      {{}, {}},
      {{"-C", "7"}, {{"cg_iterations", "7"}}},
      {{"--cg-reduction-factor", "20"}, {{"cg_reduction_factor", "20"}}},
      {{"-R", "3"}, {{"reduce_iterations", "3"}}},
      {{"--reduction-factor", "0.5"}, {{"reduction_factor", "0.5"}}},
      {{"-S", "-I", "9"}, {{"no_display", "1"}, {"iterations", "9"}}},
      {{"-P", "probe_options"}, {{"progress", "1"}}},
      {{"--iterations",
        "11",
        "--warmups",
        "12",
        "--no-display",
        "--progress",
        "--cg-iterations",
        "13",
        "--cg-reduction-factor",
        "1.5",
        "--warp-reduction-factor",
        "2.5",
        "--accuracy-iterations",
        "18446744073709551615",
        "--reduce-iterations",
        "14",
        "--reduce-input-size",
        "15",
        "--accuracy-max-memory",
        "16",
        "--max-memory",
        "17",
        "--reduction-factor",
        "3.5"},
       {{"iterations", "11"},
        {"warmups", "12"},
        {"no_display", "1"},
        {"progress", "1"},
        {"cg_iterations", "13"},
        {"cg_reduction_factor", "1.5"},
        {"warp_reduction_factor", "2.5"},
        {"accuracy_iterations", "18446744073709551615"},
        {"reduce_iterations", "14"},
        {"reduce_input_size", "15"},
        {"accuracy_max_memory", "16"},
        {"max_memory", "17"},
        {"reduction_factor", "3.5"}}},
      {{"--iterations=-21", "-W", "22", "-F", "4.5", "-A", "23", "-M", "24", "-Z", "25", "-X", "26"},
       {{"iterations", "-21"},
        {"warmups", "22"},
        {"warp_reduction_factor", "4.5"},
        {"accuracy_iterations", "23"},
        {"accuracy_max_memory", "24"},
        {"reduce_input_size", "25"},
        {"max_memory", "26"}}},
  }));
  std::string joined;
  for (const auto& a : row.args) joined += a + " ";
  CAPTURE(joined);

  // A vector and not a map, because the order must be the one in which the probe prints its
  // fields. These are the values the fields hold when no option is given.
  std::vector<std::pair<std::string, std::string>> expected{
      {"iterations", "5"},
      {"warmups", "5"},
      {"cg_iterations", "1"},
      {"cg_reduction_factor", "6.25"},
      {"warp_reduction_factor", "6.25"},
      {"no_display", "0"},
      {"progress", "0"},
      {"accuracy_iterations", "4294967296"},
      {"reduce_iterations", "1"},
      {"reduce_input_size", "50"},
      {"accuracy_max_memory", "80"},
      {"max_memory", "2147483648"},
      {"reduction_factor", "0.1"},
  };
  std::string expectedOut;
  for (auto& [field, value] : expected) {
    // For the row {"-C", "7"} this gives "OPT cg_iterations=7" and the default for the other
    // twelve fields, so a value that also landed in cg_reduction_factor, which shares the flag,
    // would be caught.
    const auto change = row.changed.find(field);
    expectedOut += "OPT " + field + "=" + (change == row.changed.end() ? value : change->second) + "\n";
  }

  const Run run = runProbe(row.args);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  CHECK(run.out == expectedOut);
}

TEST_CASE("Options: a value that does not convert is a command-line error and nothing runs") {
  const std::vector<std::string> args = GENERATE(values<std::vector<std::string>>({
      {"-I", "abc"},
      {"--warmups", "x1"},
      {"-C", "many"},
      {"-F", "fast"},
      {"-A", "lots"},
      {"-M", "?"},
      {"-R", "some"},
      {"-X", "big"},
      {"--reduction-factor", "tiny"},
      {"--cg-reduction-factor", "half"},
      {"probe_options", "-I"},
      {"--no-such-option"},
  }));
  CAPTURE(args);
  // The report is off so that nothing is appended to the arguments: in the row {"probe_options",
  // "-I"} the flag has to stay last, with no value after it.
  const Run run = runProbe(args, {}, false);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  CHECK_FALSE(contains(run.out, "OPT "));
  // Either stream may carry the message, so both are searched.
  CHECK(contains(run.err + run.out, "Error(s) in input"));
}

TEST_CASE("Main: the context is cleaned after every outcome and a failed unload fails the run") {
  struct Row {
    std::vector<std::string> args;
    bool xml;
  };
  // Three ways through main: help, a rejected command line, and a run of tests. Help alone exits
  // with 0 in the options test above, so its failure here has to come from the cleaning.
  const Row row = GENERATE(values<Row>({
      {{"--help"}, false},
      {{"-I", "abc"}, false},
      {{"probe_options"}, true},
  }));
  CAPTURE(row.args);
  const Run run = runProbe(row.args, {{"PROBE_TRACK_BOGUS", "1"}}, row.xml);
  INFO(describe(run));
  // Reported and failed, not std::terminate's abort.
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  CHECK(contains(run.err, "Unable to unload rtc module\n"));
  if (row.xml) {
    // The failed unload is not counted as an assertion. Only the exit status and the line on
    // standard error show it, and a reader of the report alone would see no failure.
    CHECK(runTotal(run, "successes") == "0");
    CHECK(runTotal(run, "failures") == "0");
  }
}

TEST_CASE("Context: the second module tracked under a name replaces the first") {
  const Run run = runProbe({"probe_track_twice"});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(contains(run.out, "TRACK_TWICE_DONE\n"));
  CHECK(runTotal(run, "failures") == "0");
  // main's own cleanContext meets the same module and fails the run.
  CHECK(run.code == 1);
  // Equality instead of a search: the message must come exactly once, with nothing else on the
  // stream.
  CHECK(run.err == "Unable to unload rtc module\n");
}

TEST_CASE("Context: results never finalised abort the process after the report") {
  const Run run = runProbe({"probe_unfinalised"});
  INFO(describe(run));
  CHECK_FALSE(run.exited);
  CHECK(run.signal == SIGABRT);
  CHECK(run.out == "UNFINALISED_DONE\n");
  // The count in the last line is the number of records still in the list, two for this probe
  // case.
  CHECK(run.err ==
        "VEK_CHECK_THREAD_FINALIZE() has not been called after VEK_CHECK_THREAD\n"
        "Please call VEK_CHECK_THREAD_FINALIZE after joining threads\n"
        "There is/are 2 unchecked results from threads.\n");
  // The signal comes after the report was closed, so the report by itself does not reveal that the
  // process aborted.
  CHECK(run.complete);
}

TEST_CASE("Context: finalising stops at the first unacceptable record and empties the list") {
  const Run run = runProbe({"probe_finalize_three"});
  INFO(describe(run));
  // Exiting normally shows that no record was left behind.
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  CHECK(run.err.empty());
  const auto infos = elements(run, "Info");
  // A single Info element means that the first record was accepted without a trace in the report
  // and that finalising stopped at the second.
  REQUIRE(infos.size() == 1);
  // The assertion sits in the context's own source, so that is the element's location. Where the
  // call was made can be seen only in the File and Line of the message.
  CHECK(endsWith(infos[0].file, "vek_test_context.cc"));
  CHECK(infos[0].text ==
        "VEK API Result check\n    File:: second_file.cc\n    Line:: 22\n    API:: secondCall(a, b)"
        "\n    Result:: 1\n    Result Str:: " +
            errorText(1));
  const auto failed = expressions(run);
  REQUIRE(failed.size() == 1);
  CHECK(failed[0].type == "REQUIRE");
  CHECK(failed[0].original ==
        "((i.result == vekSuccess) || (i.result == vekErrorPeerAccessAlreadyEnabled) || (i.result == "
        "vekErrorNotSupported))");
  // The third record must not be mentioned at all. The normal exit above shows that it was
  // nevertheless removed from the list.
  CHECK_FALSE(contains(run.xml, "thirdCall"));
  CHECK_FALSE(contains(run.out, "NOT_REACHED"));
}

TEST_CASE("Context: a false condition fails finalising and keeps the error flag until a clean finalise") {
  // The comma selects both probe cases for the same process. That is essential, because the error
  // flag belongs to the process-wide context and the second case has to meet what the first one
  // left.
  const Run run = runProbe({"probe_finalize_condition,probe_finalize_empty"});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  const auto failed = expressions(run);
  REQUIRE(failed.size() == 1);
  CHECK(failed[0].type == "REQUIRE");
  // The record's result is 0, so the check of the result passes and it is the second assertion, on
  // the condition, that fails.
  CHECK(failed[0].original == "i.conditionsResult");
  const auto infos = elements(run, "Info");
  REQUIRE(infos.size() == 1);
  CHECK(infos[0].text ==
        "VEK API Result check\n    File:: cond_file.cc\n    Line:: 44\n    API:: condCall()"
        "\n    Result:: 0\n    Result Str:: " +
            errorText(0));
  // The flag is still set after the failed finalise and cleared after the next one.
  CHECK(run.out == "HAS_ERROR before=1\nHAS_ERROR after=0\n");
}

TEST_CASE("Process: a missing executable or a taken capture file fails the runner's constructor") {
  // The same string goes into TMPDIR and PROBE_CAPTURE_EXISTS. The stat() replacement compares
  // paths as text, so two spellings of one folder would not match and the capture file would not
  // seem to exist.
  const std::string tmp = fs::temp_directory_path().string();
  struct Row {
    const char* testCase;
    Env env;
    std::vector<std::string> infoPrefixes;  // the scoped messages, in order
    const char* original;
  };
  // GENERATE_COPY is needed because the rows use the local `tmp`, which plain GENERATE does not
  // capture. The first row expects a path below the driver's current folder, so the probe has to
  // run in that same folder.
  const Row row = GENERATE_COPY(values<Row>({
      {"probe_spawn_missing",
       {},
       {"Testing that exe exists: " + (fs::current_path() / "no_such_child_exe").string()},
       "fs::exists(exeName_)"},
      {"probe_spawn_capture_exists",
       {{"TMPDIR", tmp}, {"PROBE_CAPTURE_EXISTS", tmp}},
       {"Testing that exe exists: /proc/self/exe",
        "Testing that capture file does not exist already: " + tmp + "/"},
       "!fs::exists(tmpFileName_)"},
  }));
  CAPTURE(row.testCase);
  const Run run = runProbe({row.testCase}, row.env);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  const auto infos = elements(run, "Info");
  REQUIRE(infos.size() == row.infoPrefixes.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    CAPTURE(i);
    // Only the beginning can be compared, since the capture file's name ends in random letters;
    // the size checks below cover the rest.
    CHECK(infos[i].text.rfind(row.infoPrefixes[i], 0) == 0);
    CHECK(endsWith(infos[i].file, "vek_test_process.hh"));
  }
  // The missing executable's message is the whole path; the capture file adds six letters.
  if (infos.size() == 1) CHECK(infos[0].text == row.infoPrefixes[0]);
  // Six extra characters are also what the stat() replacement looks for, so a change to the length
  // of the random name has to be made there as well.
  if (infos.size() == 2) CHECK(infos[1].text.size() == row.infoPrefixes[1].size() + 6);
  const auto failed = expressions(run);
  REQUIRE(failed.size() == 1);
  CHECK(failed[0].type == "REQUIRE");
  CHECK(failed[0].original == row.original);
  CHECK_FALSE(contains(run.out, "NOT_REACHED"));
}

TEST_CASE("Process: a capture file the child cannot create leaves its output on the inherited stream") {
  const Run run = runProbe({"probe_spawn_uncaptured"}, {{"TMPDIR", "/proc"}});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  // /proc accepts no new files, so the child's line turns up among the probe's own output, ahead
  // of the RESULT line. The runner still returns the child's status 0, with nothing captured.
  CHECK(run.out == "uncaptured line\nRESULT 0 output=''\n");
}

TEST_CASE("VEK_CHECK_THREAD: finalising reports a failed call with its file, line and call text") {
  const Run run = runProbe({"probe_check_thread_fail"});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code != 0);
  const auto infos = elements(run, "Info");
  REQUIRE(infos.size() == 1);
  // The location is that of the call in the probe, stored when the result was recorded, although
  // the assertion is made later during finalising.
  CHECK(infos[0].text == "VEK API Result check\n    File:: " + kProbeSource +
                             "\n    Line:: " + std::to_string(markerLine("thread-fail")) +
                             "\n    API:: returnsCode(1)\n    Result:: 1\n    Result Str:: " + errorText(1));
  CHECK_FALSE(contains(run.out, "NOT_REACHED"));
}

namespace {

// The listener's and the probe's level lines, in order; also checks that
// every bracketed log line is followed by an empty line.
std::vector<std::string> levelLines(const std::string& out) {
  const auto lines = splitLines(out);
  std::vector<std::string> picked;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.rfind('[', 0) == 0) {
      CAPTURE(line);
      // The bounds test comes first so that a log line at the very end fails the check instead of
      // reading past the vector. The extra parentheses are required because Catch2 cannot take
      // apart an expression with && in it.
      CHECK((i + 1 < lines.size() && lines[i + 1].empty()));
    }
    // "[Level" covers the filter, detection and auto-detection lines alike. The store's
    // start-of-run lines and its indented parameter lines are dropped, so the expected lists hold
    // only the decisions about levels.
    const bool wanted = line.rfind("[Level", 0) == 0 || line.rfind("LEVEL ", 0) == 0 ||
                        line.rfind("[TestParameterStore] Warning", 0) == 0 ||
                        line.rfind("[TestParameterStore] Activating", 0) == 0;
    if (wanted) picked.push_back(line);
  }
  return picked;
}

}  // namespace

TEST_CASE("Listener: the level comes from VEK_TEST_LEVEL, then the command line, then the tags") {
  // What happens when no level is given. The untagged case runs before any level is known and gets
  // the default of 100 iterations. probe_level_one then sets level_1 for the rest of the run, so
  // even probe_level_three runs with 1000 iterations.
  const std::vector<std::string> tagRule{
      "LEVEL probe_level_untagged '' iterations=100",
      "[Level Auto-Detection] Inferred filter level: level_1 from test: probe_level_one",
      "[Level Detection] Test: probe_level_one -> Level: level_1",
      "[TestParameterStore] Activating level: level_1",
      "LEVEL probe_level_one 'level_1' iterations=1000",
      "LEVEL probe_level_plain 'level_1' iterations=1000",
      "LEVEL probe_level_three 'level_1' iterations=1000",
  };
  // The lines expected when one level applies from the start, to every case whatever its tags.
  // `activation` is either the store's activation line or its warning; with a warning the level's
  // name is still kept, but the iterations are the default of 100.
  auto global = [](const std::string& level, const std::string& source, const std::string& activation,
                   int iterations) {
    const std::string it = std::to_string(iterations);
    return std::vector<std::string>{
        "[Level Filter] Detected from " + source + ": " + level,
        "[Level Filter] Applying global level: " + level,
        activation,
        "LEVEL probe_level_untagged '" + level + "' iterations=" + it,
        "LEVEL probe_level_one '" + level + "' iterations=" + it,
        "LEVEL probe_level_plain '" + level + "' iterations=" + it,
        "LEVEL probe_level_three '" + level + "' iterations=" + it,
    };
  };
  auto prefixed = [](std::string first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
  };
  auto warn = [](const std::string& level) {
    return "[TestParameterStore] Warning: Level '" + level + "' not found, using defaults";
  };
  auto act = [](const std::string& level) { return "[TestParameterStore] Activating level: " + level; };

  struct Row {
    std::optional<std::string> envLevel;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // An empty variable is reported but falls through to the tags, and even hides the [level_3] on
  // the command line. "3" is taken literally and not turned into level_3. The command line is
  // searched as plain text: an excluded tag, a run name after -n and "x[level_2]y" all count, and
  // the first match wins. In the [lvchange] row a case switches to level_4 itself, and the next
  // one is put back to level_1.
  const Row row = GENERATE_COPY(values<Row>({
      {std::nullopt, {"[lv]"}, tagRule},
      {"", {"[lv],[level_3]"}, prefixed("[Level Filter] Detected from VEK_TEST_LEVEL: ", tagRule)},
      {"3", {"[lv],[level_4]"}, global("3", "VEK_TEST_LEVEL", warn("3"), 100)},
      {"level_3", {"[lv]"}, global("level_3", "VEK_TEST_LEVEL", act("level_3"), 5)},
      {std::nullopt, {"[lv]", "~[level_4]"}, global("level_4", "command line", act("level_4"), 10)},
      {std::nullopt,
       {"[lv]", "-n", "[level_1],[level_3]"},
       global("level_1", "command line", act("level_1"), 1000)},
      {std::nullopt,
       {"[lv]", "-n", "[level_007]"},
       global("level_007", "command line", warn("level_007"), 100)},
      {std::nullopt,
       {"-n", "[level_3]", "[lv],[level_1]"},
       global("level_3", "command line", act("level_3"), 5)},
      {std::nullopt, {"[lv]", "-n", "x[level_2]y"}, global("level_2", "command line", act("level_2"), 5)},
      {std::nullopt,
       {"[lvchange]"},
       {"[Level Auto-Detection] Inferred filter level: level_1 from test: probe_level_one",
        "[Level Detection] Test: probe_level_one -> Level: level_1", act("level_1"),
        "LEVEL probe_level_one 'level_1' iterations=1000", act("level_4"),
        "LEVEL probe_level_change 'level_4' iterations=10",
        "[Level Filter] Test: probe_level_three -> Using filter level: level_1", act("level_1"),
        "LEVEL probe_level_three 'level_1' iterations=1000"}},
      {std::nullopt,
       {"[lvx],[level_x]"},
       {"[Level Auto-Detection] Inferred filter level: level_x from test: probe_level_x",
        "[Level Detection] Test: probe_level_x -> Level: level_x", warn("level_x"),
        "LEVEL probe_level_x 'level_x' iterations=100"}},
      {std::nullopt, {"[lvcap]"}, {"LEVEL probe_level_capital '' iterations=100"}},
  }));
  std::string joined;
  for (const auto& a : row.args) joined += a + " ";
  CAPTURE(row.envLevel.value_or("(unset)"), joined);
  // Logging has to be on, since most of the expected lines are log output; only the LEVEL lines
  // are printed without it.
  Env env{{"VT_LOG_ENABLE", "1"}};
  // Tests whether there is a value and not whether it has text, so the empty string is still
  // passed on as a variable that is set. Without a value, runProbe leaves the variable unset.
  if (row.envLevel) env.emplace_back("VEK_TEST_LEVEL", *row.envLevel);
  const Run run = runProbe(row.args, env);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  CHECK(levelLines(run.out) == row.expected);
}

TEST_CASE("Listener: the executable's own path is searched first") {
  // The process id keeps drivers that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vek_driver_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path link = dir / "probe[level_2]";
  // A link puts the level's text into the program path without copying the probe. The arguments
  // ask for level_4, so finding level_2 shows that the path is searched before them.
  fs::create_symlink(kProbe, link);
  const Run run = runProbe({"[lvcap],[level_4]"}, {{"VT_LOG_ENABLE", "1"}}, true, link.string());
  // Removed before the checks, so that a failing one does not leave the folder behind; the child
  // has already ended by then.
  fs::remove_all(dir);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  CHECK(levelLines(run.out) == std::vector<std::string>{"[Level Filter] Detected from command line: level_2",
                                                        "[Level Filter] Applying global level: level_2",
                                                        "[TestParameterStore] Activating level: level_2",
                                                        "LEVEL probe_level_capital 'level_2' iterations=5"});
}

TEST_CASE("Listener: the store is emptied after the run") {
  // -n only names the run, but the listener finds the level in it. That makes level_2 active
  // during the run, so there is something to empty afterwards. Logging stays off, which leaves
  // only the STORE lines on standard output.
  const Run run = runProbe({"probe_store_after_run", "-n", "[level_2]"});
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  // Had the maps been kept, level_2 would answer with its 5 iterations.
  CHECK(run.out == "STORE current='' iterations=100\nSTORE level_2 iterations=100\n");
}

TEST_CASE("Listener: registered under its class name") {
  const Run run = runProbe({"--list-listeners"}, {}, false);
  INFO(describe(run));
  REQUIRE(run.exited);
  CHECK(run.code == 0);
  // Searches for the name alone, because the layout around it belongs to the framework.
  CHECK(contains(run.out, "VekTestParameterListener"));
}
