// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-module-check: runs ModuleTest in one edge-case setting and judges the
// outcome from its XML report, its standard output and its exit status.
//
//   vek-module-check --exe MODULETEST --source-dir catch/unit/module --workdir DIR
//                    [--fresh] [--link-from DIR] --check NAME
//
// Checks:
//   missing-code-objects  the module tests fail at their module load
//   managed-off           the global-variable test is skipped with its marker
//   no-devices            behaviour of three tests on a machine without devices
//   list-lines            every test case is registered at its source line
//   source-lines          the checks stand at the lines of cmake/source_lines.txt
//   companion-usage       the companion refuses a missing or unknown argument
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "module_run.h"

namespace fs = std::filesystem;

namespace {

// Parses the command line into one Options value, prepares the work directory and runs the single
// check that was asked for. A check takes the options and a Verdict, runs programs or reads source
// files, and adds a line to the Verdict for an unmet expectation, so one run can report several.
// main turns the Verdict into the exit status: 0 without such lines, 1 with them. Status 2 comes
// from fatal and means that the check could not be carried out, for instance because of a bad
// option or an unreadable file.
struct Options {
  std::string exe, sourceDir, workdir, linkFrom, check;
  bool fresh = false;
};

[[noreturn]] void fatal(const std::string& why) {
  std::fprintf(stderr, "vek-module-check: %s\n", why.c_str());
  std::exit(2);
}

// Every option but --fresh takes the next argument as its value, whatever it looks like: `--exe
// --fresh` sets exe to `--fresh`. A repeated option keeps its last value.
Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fresh") {
      o.fresh = true;
      continue;
    }
    if (i + 1 >= argc) fatal("option " + a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--exe")
      o.exe = v;
    else if (a == "--source-dir")
      o.sourceDir = v;
    else if (a == "--workdir")
      o.workdir = v;
    else if (a == "--link-from")
      o.linkFrom = v;
    else if (a == "--check")
      o.check = v;
    else
      fatal("unknown option " + a);
  }
  if (o.exe.empty() || o.sourceDir.empty() || o.workdir.empty() || o.check.empty())
    fatal(
        "usage: vek-module-check --exe PATH --source-dir DIR --workdir DIR [--fresh] [--link-from DIR] "
        "--check NAME");
  return o;
}

// Binary mode keeps a carriage return where the file has one, and a last line without a newline is
// still returned. An unreadable file ends the program, so callers need no error path.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Line number of the first line of `file` that holds `text`.
int sourceLine(const Options& o, const std::string& file, const std::string& text) {
  const auto lines = readLines(o.sourceDir + "/" + file);
  // The index counts from 0 and source lines from 1, hence the + 1. The first occurrence wins, so
  // the text must not appear earlier in the file than the place that is meant.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i + 1);
  fatal("`" + text + "` not found in " + file);
}

// What the final message reports besides the failures.
struct Verdict {
  vekcheck::Failures failures;
  std::string status = "0";
  std::string errors;  // standard error of the last run
  // Must be called after each run, since a later run replaces the status and errors of an earlier
  // one. If the program never started, the launch error takes the place of its standard error.
  void saw(const vekcheck::Run& run) {
    status = run.status();
    errors = run.process.started ? run.process.err : run.process.error;
  }
};

void missingCodeObjects(const Options& o, Verdict* v) {
  const auto run = vekcheck::runModuleTest(o.exe, o.workdir,
                                           {"Unit_vekModuleGetGlobal_Functional,Unit_vekModule_Functional"});
  v->saw(run);
  auto* f = &v->failures;
  // The expected lines are looked up in the sources, so edits above the calls do not upset this
  // check. If a call is reworded, sourceLine ends the program with status 2.
  const int globalLine =
      sourceLine(o, "vekManagedKeywordBasic.cc", "VEK_CHECK(vekModuleLoad(&Module, fileName));");
  const int moduleLine = sourceLine(o, "vekModule.cc", "VEK_CHECK(vekModuleLoad(&Module, codeObjFile));");
  vekcheck::expectOutcome(run, "Unit_vekModuleGetGlobal_Functional", "fail", f);
  vekcheck::expectCheckMessage(run, "Unit_vekModuleGetGlobal_Functional", "vekModuleLoad(&Module, fileName)",
                               "catch/unit/module/vekManagedKeywordBasic.cc", globalLine, f);
  vekcheck::expectOutcome(run, "Unit_vekModule_Functional", "fail", f);
  vekcheck::expectCheckMessage(run, "Unit_vekModule_Functional", "vekModuleLoad(&Module, codeObjFile)",
                               "catch/unit/module/vekModule.cc", moduleLine, f);
  if (run.process.started && run.process.exited && run.process.code == 0)
    f->add("exit status 0 although test cases failed");
}

void managedOff(const Options& o, Verdict* v) {
  const auto run = vekcheck::runModuleTest(o.exe, o.workdir, {"Unit_vekModuleGetGlobal_Functional"});
  v->saw(run);
  auto* f = &v->failures;
  vekcheck::expectOutcome(run, "Unit_vekModuleGetGlobal_Functional", "skip", f);
  vekcheck::expectElement(run, "Unit_vekModuleGetGlobal_Functional",
                          {"Skip",
                           {{"filename", "[^\"]*vekManagedKeywordBasic\\.cc"}, {"line", "[0-9]+"}},
                           "[ \n]*GPU does not support managed memory\\.\n",
                           ""},
                          "the skip with its reason", f);
  // A marker counts only as a whole line that ends in a newline: getline sets eof when the input
  // runs out before one is found, so a marker cut off at the very end is left out. Two markers
  // fail the check just as none does.
  int markers = 0;
  std::istringstream out(run.process.out);
  for (std::string l; std::getline(out, l);)
    if (l == "VEK_SKIP_THIS_TEST" && !out.eof()) ++markers;
  if (markers != 1)
    f->add("expected one line VEK_SKIP_THIS_TEST on standard output, found " + std::to_string(markers) +
           ":\n" + run.process.out);
  if (!(run.process.exited && run.process.code == 4))
    f->add("expected the framework's all-skipped status 4, got " + run.status());
}

void noDevices(const Options& o, Verdict* v) {
  const auto run =
      vekcheck::runModuleTest(o.exe, o.workdir,
                              {"Unit_vekModuleGetGlobal_Functional,Unit_vekModuleLoad_MultProcess_MultGPU,"
                               "Unit_vekExtLaunchMultiKernelMultiDevice_Functional"});
  v->saw(run);
  auto* f = &v->failures;
  vekcheck::expectOutcome(run, "Unit_vekModuleGetGlobal_Functional", "pass", f);
  vekcheck::expectOutcome(run, "Unit_vekModuleLoad_MultProcess_MultGPU", "fail", f);
  // This line is looked up in the source, but 54 and 55 below are fixed numbers: an edit that
  // shifts those lines of the multi-device test must be carried over here.
  const int countLine = sourceLine(o, "vekModuleLoadMultProcessOnMultGPU.cc", "REQUIRE(deviceCount != 0);");
  vekcheck::expectElement(
      run, "Unit_vekModuleLoad_MultProcess_MultGPU",
      {"Expression",
       {{"success", "false"}, {"type", "REQUIRE"}, {"filename", ""}, {"line", std::to_string(countLine)}},
       "[ \n]*deviceCount != 0\n",
       "Original"},
      "the failed assertion deviceCount != 0", f);
  const std::string multi = "Unit_vekExtLaunchMultiKernelMultiDevice_Functional";
  vekcheck::expectOutcome(run, multi, "fail", f);
  vekcheck::expectElement(
      run, multi, {"Info", {{"filename", ""}, {"line", "54"}}, "[ \n]*info: didn't find any GPU!\n", ""},
      "the message info: didn't find any GPU!", f);
  // With an empty text pattern and no first child, the attributes alone decide, so this failure is
  // identified by its type and line.
  vekcheck::expectElement(
      run, multi,
      {"Expression", {{"success", "false"}, {"type", "REQUIRE"}, {"filename", ""}, {"line", "55"}}, "", ""},
      "the failed REQUIRE(false) at line 55", f);
}

// Returns the tags with their brackets in sorted order, so that two lists compare equal however
// they were written: `[module][load]` gives `[load]`, `[module]`. Duplicates are kept and count in
// the comparison.
std::vector<std::string> bracketed(const std::string& text) {
  std::vector<std::string> tags;
  const std::regex tag("\\[[^\\]]*\\]");
  for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it)
    tags.push_back(it->str());
  std::sort(tags.begin(), tags.end());
  return tags;
}

// In the listing a test is a name line, then its location, then its tags. The loop cuts out these
// parts for each expected test; the table's line numbers must follow any move of a test case.
void listLines(const Options& o, Verdict* v) {
  const auto run = vekcheck::runProgram({o.exe, "--list-tests", "--verbosity", "high"}, o.workdir);
  v->saw(run);
  auto* f = &v->failures;
  if (!(run.process.exited && run.process.code == 0))
    f->add("listing ended with status " + run.status() + ": " + run.process.err);
  const std::string& out = run.process.out;
  struct Entry {
    const char* name;
    const char* file;
    int line;
    const char* tags;
  };
  // Registration order, name, source and line of every test case.
  const Entry expected[] = {
      {"Unit_vekFuncSetAttribute_Basic", "vekFuncSetAttribute", 36, "[function][level_2][module]"},
      {"Unit_vekFuncGetAttributes_basic", "vekFuncGetAttributes", 36, "[function][level_2][module]"},
      {"Unit_vekFuncSetSharedMemConfig_functional", "vekFuncSetSharedMemConfig", 38,
       "[function][level_2][module]"},
      {"Unit_vekModuleGetGlobal_Functional", "vekManagedKeywordBasic", 34, "[function][level_2][module]"},
      {"Unit_vekModule_Functional", "vekModule", 152, "[load][level_2][module]"},
      {"Unit_vekModuleLoad_MultProcess_MultGPU", "vekModuleLoadMultProcessOnMultGPU", 35,
       "[load][level_2][module]"},
      {"Unit_vekExtLaunchKernelGGL_Functional", "vekExtLaunchKernelGGL", 175, "[launch][level_2][module]"},
      {"Unit_vekExtLaunchMultiKernelMultiDevice_Functional", "vekExtLaunchMultiKernelMultiDevFunctional", 44,
       "[launch][level_2][module]"},
  };
  // The console wraps long lines: a location may continue on the next line.
  size_t previous = 0;
  bool first = true;
  for (const auto& e : expected) {
    const std::string name = e.name;
    // The newlines and the indent tie the match to a whole line, so a name that is merely the
    // start of a longer one is not taken for it.
    const std::string heading = "\n  " + name + "\n";
    size_t at = out.find(heading);
    if (at == std::string::npos) {
      f->add(name + " is not listed");
      continue;
    }
    if (!first && at < previous) f->add(name + " is listed out of registration order");
    first = false;
    previous = at;
    const std::string rest = out.substr(at + heading.size());
    const size_t tagsAt = rest.find("\n      [");
    if (tagsAt == std::string::npos) {
      f->add(name + ": no tags line in the listing");
      continue;
    }
    // Dropping each line break with the indent after it joins a wrapped location: `vekMod` and, on
    // the next line, `ule.cc:152` become `vekModule.cc:152` again.
    std::string location = std::regex_replace(rest.substr(0, tagsAt), std::regex("\n +"), "");
    location = vekreport::trimmed(location);
    const std::string file = std::string("catch/unit/module/") + e.file + ".cc:" + std::to_string(e.line);
    if (!std::regex_search(location, std::regex("(^|/)" + vekcheck::escapeRegex(file) + "$")))
      f->add(name + " is listed at `" + location + "`, expected " + file);
    // The listing shows the tags sorted.
    const std::string afterTags = rest.substr(tagsAt + 7);
    // afterTags begins at the opening bracket, because the offset 7 skips just the newline and six
    // spaces; bracketed needs that bracket to find the first tag.
    const std::string listedTags = afterTags.substr(0, afterTags.find('\n'));
    if (bracketed(listedTags) != bracketed(e.tags))
      f->add(name + " is listed with tags " + listedTags + ", expected " + e.tags);
  }
  // The leading newline keeps a total such as 18 from matching. An additional test case is noticed
  // only here, as the loop looks just for the names in its table.
  if (out.find("\n8 test cases\n") == std::string::npos) f->add("expected exactly 8 test cases:\n" + out);
}

void sourceLines(const Options& o, Verdict* v) {
  auto* f = &v->failures;
  int checked = 0;
  const std::regex rowPattern("^([^|]+)\\|([0-9]+)\\|(.+)$");
  std::map<std::string, std::vector<std::string>> files;
  for (const auto& row : readLines(o.sourceDir + "/cmake/source_lines.txt")) {
    if (row.empty() || row[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(row, m, rowPattern)) {
      f->add("malformed row: " + row);
      continue;
    }
    const std::string file = m[1], text = m[3];
    const size_t line = std::stoul(m[2]);
    if (!files.count(file)) files[file] = readLines(o.sourceDir + "/" + file);
    const auto& lines = files[file];
    const std::string found = line >= 1 && line <= lines.size() ? lines[line - 1] : "";
    if (found.find(text) == std::string::npos)
      f->add(file + ":" + std::to_string(line) + " must hold `" + text + "`, holds `" + found + "`");
    ++checked;
  }
  // Without this, a table that is empty or holds only comments would pass.
  if (checked == 0) f->add("no rows in cmake/source_lines.txt");
}

void companionUsage(const Options& o, Verdict* v) {
  const std::string companion = (fs::path(o.exe).parent_path() / "testvekModuleLoadUnloadFunc_exe").string();
  const std::regex usage("^usage: [^\n]*testvekModuleLoadUnloadFunc_exe 1\\|2\\|3\n");
  // No argument, the values on either side of 1 to 3, a longer value that starts with a valid
  // digit, and a valid argument followed by a second one.
  const std::vector<std::vector<std::string>> argLists = {{}, {"0"}, {"4"}, {"12"}, {"1", "2"}};
  for (const auto& args : argLists) {
    std::vector<std::string> argv{companion};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = vekcheck::runProgram(argv, o.workdir);
    v->saw(run);
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    if (!(run.process.exited && run.process.code == 2) || !std::regex_search(run.process.err, usage))
      v->failures.add("arguments `" + joined + "`: expected the usage message and status 2, got status " +
                      run.status() + ":\n" + run.process.err);
  }
}

// The files that the test cases take from their working directory, linked
// from the build folder so that this run has a folder of its own.
void prepareWorkdir(const Options& o) {
  std::error_code ec;
  // Deletes the folder with everything in it. The next call sets ec anew, so a failed removal is
  // not fatal in itself.
  if (o.fresh) fs::remove_all(o.workdir, ec);
  fs::create_directories(o.workdir, ec);
  if (ec) fatal("cannot create " + o.workdir + ": " + ec.message());
  if (o.linkFrom.empty()) return;
  for (const char* name : {"managed_kernel.code", "vcpy_kernel.code", "testvekModuleLoadUnloadFunc_exe"}) {
    const fs::path link = fs::path(o.workdir) / name;
    fs::remove(link, ec);
    // The old link was removed first because create_symlink fails on an existing name. The target
    // is stored as given, so a relative --link-from would be resolved from the work directory, not
    // from the caller's.
    fs::create_symlink(fs::path(o.linkFrom) / name, link, ec);
    if (ec) fatal("cannot link " + link.string() + ": " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseArgs(argc, argv);
  const std::map<std::string, std::function<void(const Options&, Verdict*)>> checks = {
      {"missing-code-objects", missingCodeObjects},
      {"managed-off", managedOff},
      {"no-devices", noDevices},
      {"list-lines", listLines},
      {"source-lines", sourceLines},
      {"companion-usage", companionUsage},
  };
  // The name is looked up before prepareWorkdir runs, so a mistyped --check deletes nothing even
  // with --fresh.
  const auto check = checks.find(o.check);
  if (check == checks.end()) fatal("unknown check `" + o.check + "`");
  prepareWorkdir(o);
  Verdict v;
  check->second(o, &v);
  // The collected lines alone decide. A nonzero status of the tested program is no failure in
  // itself, since several checks expect one.
  if (!v.failures.lines.empty()) {
    std::fprintf(stderr, "vek-module-check %s failed (exit status %s):\n", o.check.c_str(), v.status.c_str());
    for (const auto& l : v.failures.lines) std::fprintf(stderr, "  - %s\n", l.c_str());
    std::fprintf(stderr, "standard error:\n%s\n", v.errors.c_str());
    return 1;
  }
  std::printf("vek-module-check %s: ok\n", o.check.c_str());
  return 0;
}
