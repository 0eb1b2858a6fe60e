// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vek-bench: the emulated vek runtime against PoCL and plain host loops.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "child.h"
#include "copy_bound.h"
#include "fiber_path.h"
#include "kernel_cases.h"
#include "openmp_loops.h"
#include "plans.h"
#include "plot.h"
#include "pocl_side.h"
#include "report.h"
#include "sweeps.h"
#include "tools.h"
#include "vek_side.h"
#include "workloads.h"

namespace fs = std::filesystem;
using namespace vekbench;

namespace {

// Measures the emulated runtime against PoCL, plain host loops, OpenMP loops and a memcpy bound,
// and prints a Markdown report. main first hands over to a child mode if one was asked for, then
// checks the output files, makes a scratch folder, and fills one Report workload by workload. The
// closures `attempt` and `fail` turn a failed case into a marked cell and a count in `failures`,
// while an exception that gets past them ends the run without a report. Files are written only
// after all measuring is done.
const char* const kWorkloads[] = {"launch", "vector_square", "reverse", "reduce", "matmul",    "histogram",
                                  "scan",   "sweeps",        "module",  "vekcc",  "moduletest"};
// Separate processes for the per-process launch figures.
constexpr int kLaunchProcesses = 15;
constexpr int kSuiteDevices = 2;

// The command line as parse leaves it. The child modes are meant for processes that the bench
// starts itself, and main tests them in the order fibers, launch, sweep. A sweepChildThreads of 0
// means no sweep child, which is why parse refuses 0 as a thread count.
struct Options {
  std::string markdown;
  std::string readme;  // a file whose marked block gets the summary
  bool quick = false;
  bool noPocl = false;
  bool noFibers = false;
  bool noUnchecked = false;
  bool fibersChild = false;        // this process is the fiber-path child of a run
  bool launchChild = false;        // ... a child of the per-process launch runs
  unsigned sweepChildThreads = 0;  // ... a child of the thread sweep, with this many threads
  std::set<std::string> only;
};

// An empty set selects every workload, so a run without --only needs no special case.
bool selected(const Options& o, const std::string& workload) {
  return o.only.empty() || o.only.count(workload) > 0;
}

// The stream is a parameter because --help prints to standard output and a bad option to standard
// error. The child options are left out of the text.
void usage(FILE* f) {
  std::fprintf(
      f,
      "usage: vek-bench [--markdown FILE] [--readme FILE] [--quick] [--no-pocl] [--no-fibers]\n"
      "                 [--no-unchecked] [--only NAME[,NAME...]]\n"
      "  --markdown FILE  also write the results table to FILE (and the sweeps' SVG plots beside it)\n"
      "  --readme FILE    rewrite the summary between FILE's vek-bench markers\n"
      "  --quick          few repetitions (smoke test: results are still verified)\n"
      "  --no-pocl        leave PoCL out (profiling the emulator alone)\n"
      "  --no-fibers      leave out the column of kernels run with VEK_EMU_FIBERS=1\n"
      "  --no-unchecked   leave out the column of kernels compiled without checks\n"
      "  --only NAMES     run only these workloads:");
  // Taken from the same array that parse checks names against, so the list shown and the names
  // accepted stay in step.
  for (const char* w : kWorkloads) std::fprintf(f, " %s", w);
  std::fprintf(f, "\n");
}

// Returns false once the reason is on standard error, and main turns that into exit status 2. A
// repeated --markdown or --readme replaces the earlier value, while repeated --only lists add up.
bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the outer loop's i through the reference capture, so the value is not read again as an
    // option. Gives null, after a message, when the option is the last argument.
    auto value = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vek-bench: %s needs a value\n", opt);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--markdown") {
      const char* v = value("--markdown");
      if (!v) return false;
      o->markdown = v;
    } else if (a == "--readme") {
      const char* v = value("--readme");
      if (!v) return false;
      o->readme = v;
    } else if (a == "--launch-child") {
      o->launchChild = true;
    } else if (a == "--thread-sweep-child") {
      const char* v = value("--thread-sweep-child");
      if (!v) return false;
      char* end = nullptr;
      const unsigned long n = std::strtoul(v, &end, 10);
      // An empty value fails on *v, and "8x" fails on *end. The upper limit also stops "-1" and
      // numbers too big for the type, since strtoul returns a huge value for both.
      if (!*v || *end || n == 0 || n > 1024) {
        std::fprintf(stderr,
                     "vek-bench: --thread-sweep-child needs a thread count from 1 to 1024, not '%s'\n", v);
        return false;
      }
      o->sweepChildThreads = static_cast<unsigned>(n);
    } else if (a == "--quick") {
      o->quick = true;
    } else if (a == "--no-pocl") {
      o->noPocl = true;
    } else if (a == "--no-fibers") {
      o->noFibers = true;
    } else if (a == "--no-unchecked") {
      o->noUnchecked = true;
    } else if (a == "--fibers-child") {
      o->fibersChild = true;
    } else if (a == "--only") {
      const char* v = value("--only");
      if (!v) return false;
      std::string list = v;
      size_t at = 0;
      // With "launch,scan" (11 characters) `at` goes 0, 7, 12 and the loop ends. The <= matters
      // for an empty list or a trailing comma: "launch," leaves at = 7 = size, which gives one
      // more, empty name, and that is refused as unknown.
      while (at <= list.size()) {
        // find returns npos after the last comma; min turns that into the end of the list.
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        bool known = false;
        for (const char* w : kWorkloads) known |= name == w;
        if (!known) {
          std::fprintf(stderr, "vek-bench: unknown workload '%s'\n", name.c_str());
          usage(stderr);
          return false;
        }
        o->only.insert(name);
        at = comma + 1;
      }
    } else if (a == "--help" || a == "-h") {
      // Leaves the process from inside parse, so --help wins over whatever follows it, though not
      // over an error before it.
      usage(stdout);
      std::exit(0);
    } else {
      std::fprintf(stderr, "vek-bench: unknown option '%s'\n", a.c_str());
      usage(stderr);
      return false;
    }
  }
  return true;
}

std::string utcNow() {
  char buf[64];
  // Formatted with gmtime, so the text does not depend on the machine's time zone.
  const std::time_t t = std::time(nullptr);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

// Other work on the machine distorts every multi-threaded number.
std::string loadAverage() {
  // Takes the first two fields of the file. If it cannot be opened or either field is absent, the
  // stream is in a failed state and the result is "unknown".
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return f ? one + " (1 min), " + five + " (5 min)" : "unknown";
}

// CPU the process burns while it has nothing to do: busy-waiting worker
// threads of either runtime would distort the other's numbers.
double idleCpuPercent() {
  // User plus system time of the whole process, so worker threads of the runtimes are counted and
  // not just the calling thread.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  };
  const double c0 = cpu(), t0 = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One thread that spins through the 300 ms adds 0.3 s of CPU time and gives about 100; two give
  // about 200, so the figure can pass 100.
  return 100 * (cpu() - c0) / (now() - t0);
}

// Scratch folders are named /tmp/vek-bench.<pid>.<random>; those of runs that
// were killed (a timeout, say) go when the next run starts.
void removeStaleScratch() {
  std::error_code ec;
  // With the error_code argument, a /tmp that cannot be opened gives an empty range here instead
  // of an exception.
  for (const auto& e : fs::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 can only match at the start, which makes it a prefix test.
    if (name.rfind("vek-bench.", 0) != 0) continue;
    // The prefix is 10 characters long, so the pid starts at index 10: in "vek-bench.4321.Ab12Cd"
    // this dot is at 14 and the four characters between are the pid.
    const size_t dot = name.find('.', 10);
    if (dot == std::string::npos) continue;
    const long pid = std::strtol(name.substr(10, dot - 10).c_str(), nullptr, 10);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone shows that it
    // does not; EPERM means it runs under another user, so its folder stays. Values of 0 or less
    // are dropped first, because kill would take them as process groups, and strtol gives 0 for
    // text that is no number.
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    fs::remove_all(e.path(), ec);
  }
}

// Per-repetition figures as per-item ones.
Stats perItem(Stats s, size_t items) {
  // Scales the summary figures and the single samples alike, so they stay in one unit; the sample
  // count is untouched. A median of 0.001 s over 1000000 items becomes 1e-9 s, or 1 ns per item.
  // `items` must not be 0.
  for (double* v : {&s.median, &s.p10, &s.p90, &s.min, &s.max}) *v /= static_cast<double>(items);
  for (double& v : s.values) v /= static_cast<double>(items);
  return s;
}

// Replaces the whole file. An open that failed leaves the stream failed, so the test after the
// insertion reports that as well.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
  if (!f) std::fprintf(stderr, "vek-bench: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

// The summary replaces what lies between these lines of the README.
const char kSummaryBegin[] = "<!-- vek-bench summary: begin (written by make bench; edits here are lost) -->";
// Both marker lines are searched for byte for byte, so a change to either text must also be made
// in the files that carry the block.
const char kSummaryEnd[] = "<!-- vek-bench summary: end -->";

// Read before measuring, so a missing file or marker is found at once.
bool readSummaryTarget(const std::string& path, std::string* text) {
  std::ifstream f(path);
  std::ostringstream all;
  all << f.rdbuf();
  *text = all.str();
  // Reading through rdbuf does not change the state of f, so this test is about the open. An empty
  // file passes it and is turned down by the marker check below.
  if (!f) {
    std::fprintf(stderr, "vek-bench: cannot read %s\n", path.c_str());
    return false;
  }
  // The first occurrence of each marker counts, and the end must come after the beginning, or
  // writeSummary would cut the text in the wrong places.
  const size_t b = text->find(kSummaryBegin), e = text->find(kSummaryEnd);
  if (b == std::string::npos || e == std::string::npos || e < b) {
    std::fprintf(stderr,
                 "vek-bench: %s has no summary block: the lines\n  %s\n  %s\nmust mark where it goes\n",
                 path.c_str(), kSummaryBegin, kSummaryEnd);
    return false;
  }
  return true;
}

// `text` must have passed readSummaryTarget, since neither search is checked here. b lies just
// past the begin marker and e at the start of the end marker, so both markers survive and the next
// run finds the block again, with the old summary gone.
bool writeSummary(const std::string& path, const std::string& text, const std::string& summary) {
  const size_t b = text.find(kSummaryBegin) + std::strlen(kSummaryBegin), e = text.find(kSummaryEnd);
  return writeFile(path, text.substr(0, b) + "\n" + summary + text.substr(e));
}

Row row(const std::string& workload, Unit unit) {
  Row r;
  r.workload = workload;
  r.unit = unit;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before parse, which does not know this option and would refuse it.
  if (argc == 2 && std::strcmp(argv[1], "--pocl-build-child") == 0) return poclBuildChild();
  Options opt;
  if (!parse(argc, argv, &opt)) return 2;
  // The child modes return before the scratch folder is made and POCL_CACHE_DIR is set. A child
  // started through runChild therefore keeps the cache folder it inherits from its parent.
  if (opt.fibersChild) return fibersChild(opt.quick, opt.only);
  if (opt.launchChild) return launchChild(opt.quick, !opt.noPocl);
  if (opt.sweepChildThreads) return threadSweepChild(opt.quick, opt.sweepChildThreads, !opt.noPocl);
  // VEK_EMU_FIBERS means nothing to another runtime.
  const bool fibersColumn = VEK_BENCH_EMULATOR && !opt.noFibers;
  // Append mode tests that the file can be written without emptying it, so earlier results survive
  // if this run is aborted. A missing file is created.
  if (!opt.markdown.empty() && !std::ofstream(opt.markdown, std::ios::app)) {
    // Found out now rather than after a minute of measuring.
    std::fprintf(stderr, "vek-bench: cannot write %s\n", opt.markdown.c_str());
    return 2;
  }
  std::string readmeText;
  if (!opt.readme.empty() && !readSummaryTarget(opt.readme, &readmeText)) return 2;
  // Hides the function of the same name so that the sections below need not pass opt. The leading
  // :: is required, because the plain name would mean this lambda.
  auto selected = [&](const char* w) { return ::selected(opt, w); };

  removeStaleScratch();
  // The pid in the name is what removeStaleScratch reads back in a later run, so the two must
  // agree on the format.
  std::string tmpl = "/tmp/vek-bench." + std::to_string(getpid()) + ".XXXXXX";
  // mkdtemp replaces the six X in place and returns a pointer into tmpl.
  const char* made = mkdtemp(tmpl.data());
  if (!made) {
    std::perror("vek-bench: cannot create a scratch folder in /tmp");
    return 1;
  }
  const std::string scratch = made;
  // A private kernel cache, so that "cached" means cached by this run.
  setenv("POCL_CACHE_DIR", (scratch + "/pocl-cache").c_str(), 1);
  std::error_code mkErr;
  fs::create_directories(scratch + "/pocl-cache", mkErr);

  const Plans plans = makePlans(opt.quick);
  Report rep;
  int failures = 0;
  const double started = now();
  // Progress goes to standard error, which keeps standard output to the report alone.
  auto progress = [](const char* what) { std::fprintf(stderr, "vek-bench: %s\n", what); };

  try {
    rep.header.push_back("# vek-bench results");
    rep.header.push_back("");
    rep.header.push_back(std::string("- run: ") + utcNow() +
                         (opt.quick ? " (--quick: few repetitions)" : ""));
    rep.header.push_back("- host: " + std::to_string(std::thread::hardware_concurrency()) +
                         " CPUs; load average at start " + loadAverage());
    // These three variables are read only to be quoted in the header, so that a reader of the
    // results knows the settings behind them.
    const char* threads = std::getenv("VEK_EMU_THREADS");
    const char* fibersSet = std::getenv("VEK_EMU_FIBERS");
    const char* fault = std::getenv("VEK_EMU_FAULT");
    rep.header.push_back("- emulator: " + vekDescription() +
                         "; VEK_EMU_THREADS=" + (threads ? threads : "(default)") +
                         ", VEK_EMU_FIBERS=" + (fibersSet ? fibersSet : "(default)") +
                         (fault ? std::string(", VEK_EMU_FAULT=") + fault : ""));
    rep.header.push_back("- kernels as vekcc compiled them: " + vekKernelPaths());
    std::unique_ptr<Side> emu = makeVekSide();
    std::string poclWhy = "left out (--no-pocl)";
    // A null pocl stands for "not measured" from here on, and poclWhy then supplies the reason for
    // the header.
    std::unique_ptr<Side> pocl = opt.noPocl ? nullptr : makePoclSide(&poclWhy);
    rep.header.push_back("- PoCL: " + (pocl ? poclDescription() : "not measured: " + poclWhy));
    // Empty when PoCL is measured, so assigning it to a row's note is harmless in that case. Rows
    // that do not go through `both` rely on this.
    const std::string noPocl = pocl ? "" : "n/a";

    // A kernel case that computes a wrong result or whose call fails marks
    // its cell, is named on stderr and below the table, and makes the run's
    // exit status 1; the other cases are still measured.
    auto fail = [&](std::string* note, const std::string& why) {
      std::fprintf(stderr, "vek-bench: %s\n", why.c_str());
      *note = "**failed**";
      rep.notes.push_back("- **failed**: " + why);
      // Counts calls and not cells: the launch and sweep sections call this once per reason, with
      // one note for all of them.
      failures++;
    };
    // Samples of every attempt at a cell add up; a failure empties it.
    auto attempt = [&](const Row& r, const char* side, std::optional<Stats>* slot, std::string* note,
                       const std::function<Stats()>& f) {
      if (!note->empty()) return;  // failed in an earlier round
      // Only a BenchError becomes a failed cell. Any other exception passes on to the handler at
      // the end of main and aborts the run.
      try {
        const Stats s = f();
        *slot = *slot ? merge(**slot, s) : s;
      } catch (const BenchError& e) {
        // Samples from earlier rounds go too, so a cell never shows a figure beside its failure.
        slot->reset();
        fail(note, r.workload + ", " + side + ": " + e.what());
      }
    };
    // Both stay empty when their column is off or no kernel workload is selected; `both` then
    // finds no entry and writes a note instead.
    FiberPath fibers, unchecked;
    if (fibersColumn) {
      progress("kernels on the fiber path (a child with VEK_EMU_FIBERS=1)");
      // Runs to its end before this process measures its first case, so the two do not compete for
      // the CPUs. An exception from it, such as a crashed child, aborts the whole run.
      fibers = fiberPath(opt.quick, opt.only);
    }
    // An empty VEK_BENCH_UNCHECKED means there is no unchecked program to run, and the column is
    // dropped.
    const bool uncheckedColumn = VEK_BENCH_EMULATOR && VEK_BENCH_UNCHECKED[0] != '\0' && !opt.noUnchecked;
    if (uncheckedColumn) {
      progress("kernels compiled without checks (a child, vek-bench-unchecked)");
      unchecked = uncheckedPath(VEK_BENCH_UNCHECKED, opt.quick, opt.only);
    }
    const int rounds = opt.quick ? 1 : 3;
    std::map<std::string, std::function<Stats(Side&)>> cases;
    // Each closure owns a copy of its plans, so the temporary from inRounds need not live on. The
    // map lets `both` find a case by key.
    for (const KernelCase& k : kernelCases(inRounds(plans, rounds))) cases[k.key] = k.run;
    // Emulator, PoCL (taking turns) and the fiber path's figure of one kernel case.
    auto both = [&](Row& r, const std::string& key) {
      // With three rounds the order is emulator, PoCL, emulator, PoCL and so on, so a slow change
      // in the machine's load falls on both sides and not on one.
      for (int i = 0; i < rounds; ++i) {
        attempt(r, "emulator", &r.emu, &r.emuNote, [&] { return cases.at(key)(*emu); });
        if (pocl) attempt(r, "PoCL", &r.pocl, &r.poclNote, [&] { return cases.at(key)(*pocl); });
      }
      // Only set when PoCL was not attempted: a note that is not empty makes `attempt` skip the
      // cell.
      if (!pocl) r.poclNote = noPocl;
      // A figure from the child is used first, then its recorded failure, which counts against
      // this run as well. If the key is in neither map, the note tells why the cell is empty. The
      // unchecked child below is treated the same way.
      const auto f = fibers.stats.find(key);
      const auto failed = fibers.failures.find(key);
      if (f != fibers.stats.end())
        r.fibers = f->second;
      else if (failed != fibers.failures.end())
        fail(&r.fibersNote, "the run with VEK_EMU_FIBERS=1 failed: " + r.workload + ": " + failed->second);
      else
        r.fibersNote = opt.noFibers    ? "left out (--no-fibers)"
                       : !fibersColumn ? "n/a (not the emulator)"
                                       : "—";
      const auto u = unchecked.stats.find(key);
      const auto uFailed = unchecked.failures.find(key);
      if (u != unchecked.stats.end())
        r.unchecked = u->second;
      else if (uFailed != unchecked.failures.end())
        fail(&r.uncheckedNote, "the run without checks failed: " + r.workload + ": " + uFailed->second);
      else
        r.uncheckedNote = opt.noUnchecked    ? "left out (--no-unchecked)"
                          : !uncheckedColumn ? "n/a (not the emulator)"
                                             : "—";
    };
    // The limits are ratios of the emulator's time to the reference's: 1.25 allows 10 ms with
    // checks where the unchecked kernels take 8 ms.
    const Target checksCost{Target::kVsUnchecked, 1.25, "checks cost at most 25%"};
    const Target sameAsFibers{Target::kVsFibers, 1.1, "no slower than the fiber path (10% for noise)"};
    const Target withinOpenMp15{Target::kVsOpenMp, 1.5, "within 1.5x of OpenMP"};

    if (selected("launch")) {
      progress("empty kernel launches");
      Row a = row("empty kernel, 1 work-item: launch + synchronise", kUs);
      both(a, "launch.latency");
      // Being 10 times faster is a ratio of 0.1: 2 µs against 20 µs.
      a.targets.push_back({Target::kVsPocl, 0.1, ">= 10x faster than PoCL"});
      a.targets.push_back(sameAsFibers);
      rep.rows.push_back(a);
      Row b = row(
          "empty kernel: " + std::to_string(kBackToBackLaunches) + " launches + 1 synchronise, per launch",
          kUs);
      both(b, "launch.burst");
      b.targets.push_back({Target::kVsPocl, 0.5, ">= 2x faster than PoCL"});
      b.targets.push_back(sameAsFibers);
      rep.rows.push_back(b);
      const int processes = opt.quick ? 2 : kLaunchProcesses;
      progress(("launches in " + std::to_string(processes) + " processes of their own").c_str());
      std::vector<std::string> why;
      const LaunchRuns runs = launchRuns(opt.quick, processes, pocl != nullptr, &why);
      std::string launchNote;
      // The reasons share a note that belongs to no cell. Each is still listed below the table and
      // counted, so the exit status becomes 1.
      for (const std::string& w : why) fail(&launchNote, w);
      const std::string of = ", medians of " + std::to_string(processes) + " processes";
      Row c = row("empty kernel, 1 work-item: launch + synchronise" + of, kUs);
      // These rows are filled by hand because their figures come from the separate processes and
      // not from a case that `both` could run.
      c.emu = runs.emuLatency;
      c.pocl = runs.poclLatency;
      c.poclNote = noPocl;
      c.showMax = true;
      c.fibersNote = "—";
      // Absolute limits are in seconds whatever unit the row is shown in: 0.5e-6 is 0.5 µs.
      c.targets.push_back({Target::kAbsolute, 0.5e-6, "median <= 0.5 µs"});
      c.targets.push_back({Target::kAbsoluteMax, 5e-6, "no process above 5 µs"});
      rep.rows.push_back(c);
      Row d = row("empty kernel: " + std::to_string(kBackToBackLaunches) +
                      " launches + 1 synchronise, per launch" + of,
                  kUs);
      d.emu = runs.emuBurst;
      d.pocl = runs.poclBurst;
      d.poclNote = noPocl;
      d.showMax = true;
      d.fibersNote = "—";
      d.targets.push_back({Target::kAbsolute, 0.25e-6, "median <= 0.25 µs"});
      rep.rows.push_back(d);
    }
    if (selected("vector_square")) {
      progress("vector_square");
      Row r = row("vector_square, 10^6 floats, 512 x 256, grid-stride", kMs);
      // Each float is 4 bytes read and 4 written, which makes 8000000 bytes for 10^6 floats.
      r.bytesPerRep = 8.0 * kSquareCount;
      both(r, "vector_square");
      attempt(r, "native", &r.native, &r.nativeNote, [&] { return nativeVectorSquare(plans.native); });
      attempt(r, "OpenMP", &r.openmp, &r.openmpNote,
              [&] { return ompVectorSquare(plans.native, kSquareCount, usableCpus()); });
      // Copying 4 bytes per float reads and writes the same 8 bytes as the kernel, so the two
      // times compare without scaling.
      r.copy = copyBound(plans.native, kSquareCount * sizeof(float), usableCpus());
      r.targets.push_back({Target::kVsPocl, 0.25, ">= 4x faster than PoCL"});
      // 1 / 1.5 is about 0.67: where the native loop takes 3 ms, the emulator may take 2 ms.
      r.targets.push_back({Target::kVsNative, 1 / 1.5, ">= 1.5x faster than native"});
      r.targets.push_back({Target::kVsOpenMp, 1.25, "within 1.25x of OpenMP"});
      r.targets.push_back({Target::kVsCopy, 2.0, "within 2x of the copy bound"});
      r.targets.push_back(checksCost);
      rep.rows.push_back(r);
    }
    if (selected("reverse")) {
      for (unsigned bs : kBlockSizes) {
        progress(("reverse through shared memory, block " + std::to_string(bs)).c_str());
        Row r = row("reverse via shared memory + 1 barrier, " + std::to_string(plans.sharedBlocks) +
                        " blocks of " + std::to_string(bs),
                    kNsPerItem);
        both(r, "reverse." + std::to_string(bs));
        attempt(r, "native", &r.native, &r.nativeNote,
                [&] { return nativeReverse(plans.native, plans.sharedBlocks, bs); });
        attempt(r, "OpenMP", &r.openmp, &r.openmpNote,
                [&] { return ompReverse(plans.native, plans.sharedBlocks, bs, usableCpus()); });
        // The cast comes before the multiplication, so the product is formed in size_t.
        const size_t items = size_t(plans.sharedBlocks) * bs;
        // copyBound times the whole buffer, while this row is in time per item, hence the
        // division.
        r.copy = perItem(copyBound(plans.native, items * sizeof(int), usableCpus()), items);
        r.targets.push_back({Target::kVsPocl, 0.3, "<= 0.3x PoCL's time"});
        r.targets.push_back(withinOpenMp15);
        r.targets.push_back(checksCost);
        rep.rows.push_back(r);
      }
    }
    if (selected("reduce")) {
      for (unsigned bs : kBlockSizes) {
        progress(("tree sum in shared memory, block " + std::to_string(bs)).c_str());
        int levels = 0;
        // For 128 items s runs 64, 32, 16, 8, 4, 2, 1, which is 7 levels. The title adds one for
        // the barrier after the load, giving 8; 256 items give 9.
        for (unsigned s = bs / 2; s > 0; s >>= 1) ++levels;
        Row r = row("reduce: tree sum in shared memory, " + std::to_string(levels + 1) + " barriers, " +
                        std::to_string(plans.sharedBlocks) + " blocks of " + std::to_string(bs),
                    kNsPerItem);
        both(r, "reduce." + std::to_string(bs));
        attempt(r, "native", &r.native, &r.nativeNote,
                [&] { return nativeReduce(plans.native, plans.sharedBlocks, bs); });
        attempt(r, "OpenMP", &r.openmp, &r.openmpNote,
                [&] { return ompReduce(plans.native, plans.sharedBlocks, bs, usableCpus()); });
        // Reading every input once moves as many bytes as copying half of it.
        const size_t items = size_t(plans.sharedBlocks) * bs;
        // Half the bytes are copied but the division is by all items, because the row is per input
        // item and the half copy stands for reading every one of them.
        r.copy = perItem(copyBound(plans.native, items * sizeof(unsigned) / 2, usableCpus()), items);
        r.targets.push_back({Target::kVsNative, 1.5, "within 1.5x of native"});
        r.targets.push_back(withinOpenMp15);
        r.targets.push_back(checksCost);
        rep.rows.push_back(r);
      }
    }
    // The compute workloads: ahead of PoCL and within 2x of OpenMP.
    const Target aheadOfPocl{Target::kVsPocl, 1.0, "faster than PoCL"};
    const Target withinOpenMp2{Target::kVsOpenMp, 2.0, "within 2x of OpenMP"};
    if (selected("matmul")) {
      progress("tiled matrix multiply");
      const unsigned n = plans.matmulN;
      Row r = row("matmul: " + std::to_string(n) + "x" + std::to_string(n) +
                      " floats, 16x16 shared tiles, 2 barriers per tile",
                  kMs);
      both(r, "matmul");
      attempt(r, "native", &r.native, &r.nativeNote, [&] { return nativeMatmul(plans.compute, n); });
      attempt(r, "OpenMP", &r.openmp, &r.openmpNote,
              [&] { return ompMatmul(plans.compute, n, usableCpus()); });
      r.copyNote = "n/a (compute-bound)";
      for (const Target& t : {aheadOfPocl, withinOpenMp2, checksCost}) r.targets.push_back(t);
      rep.rows.push_back(r);
    }
    if (selected("histogram")) {
      progress("histogram with shared-memory atomics");
      const size_t bytes = plans.histogramBytes;
      // Sizes of 1 MiB and up are shown in M, smaller ones in K: 16777216 gives 16M, while 65536
      // shifted by 20 is 0 and gives 64K.
      Row r = row("histogram: 256 bins, shared-memory atomics, " +
                      std::to_string(bytes >> 20 ? bytes >> 20 : bytes >> 10) + (bytes >> 20 ? "M" : "K") +
                      " bytes",
                  kMs);
      // The input is counted once, as it is only read; the 256 bins are left out of the figure.
      r.bytesPerRep = static_cast<double>(bytes);
      both(r, "histogram");
      attempt(r, "native", &r.native, &r.nativeNote, [&] { return nativeHistogram(plans.compute, bytes); });
      attempt(r, "OpenMP", &r.openmp, &r.openmpNote,
              [&] { return ompHistogram(plans.compute, bytes, usableCpus()); });
      // Reading every byte once moves as many bytes as copying half of them.
      r.copy = copyBound(plans.native, bytes / 2, usableCpus());
      for (const Target& t : {aheadOfPocl, withinOpenMp2, checksCost}) r.targets.push_back(t);
      rep.rows.push_back(r);
    }
    if (selected("scan")) {
      progress("inclusive scan");
      const size_t n = plans.scanCount;
      Row r = row("scan: inclusive, " + std::to_string(n >> 20 ? n >> 20 : n >> 10) + (n >> 20 ? "M" : "K") +
                      " ints, block scan in shared memory + 2 passes",
                  kMs);
      // Counts each int once as input and once as output: 1048576 ints give 8388608 bytes.
      // Starting with 2.0 makes the whole product a double.
      r.bytesPerRep = 2.0 * n * sizeof(unsigned);
      both(r, "scan");
      attempt(r, "native", &r.native, &r.nativeNote, [&] { return nativeScan(plans.compute, n); });
      attempt(r, "OpenMP", &r.openmp, &r.openmpNote, [&] { return ompScan(plans.compute, n, usableCpus()); });
      r.copy = copyBound(plans.native, n * sizeof(unsigned), usableCpus());
      for (const Target& t : {aheadOfPocl, withinOpenMp2, checksCost}) r.targets.push_back(t);
      rep.rows.push_back(r);
    }
    if (selected("sweeps")) {
      progress("vector_square by size");
      std::vector<std::string> why;
      // Both sweeps add to the same `why`, which is reported after the second one. Here pocl.get()
      // is null when PoCL is left out.
      Sweep bySize = sizeSweep(opt.quick, *emu, pocl.get(), &why);
      bySize.logX = true;
      progress("vector_square by threads (a child process per count)");
      // The children cannot use this process's PoCL object, so they are only told whether to
      // measure it.
      Sweep byThreads = threadSweep(opt.quick, pocl != nullptr, &why);
      std::string sweepNote;
      for (const std::string& w : why) fail(&sweepNote, w);
      // The plots are written beside the --markdown file, so without one the names stay empty and
      // the writing step at the end skips them.
      if (!opt.markdown.empty()) {
        bySize.svgFile = "vector_square_by_size.svg";
        byThreads.svgFile = "vector_square_by_threads.svg";
      }
      rep.sweeps.push_back(std::move(bySize));
      rep.sweeps.push_back(std::move(byThreads));
    }
    if (selected("module")) {
      progress("module load / get function / unload");
      Row r = row("vekModuleLoad + GetFunction + Unload of vcpy_kernel.code", kUs);
      // Called without `attempt`, as are the build and ModuleTest measurements below: a BenchError
      // here ends the run instead of marking one cell.
      r.emu = vekModuleCycle(plans.module, VEK_BENCH_CODE_OBJECT);
      r.poclNote = "—";
      rep.rows.push_back(r);
    }
    if (selected("vekcc")) {
      progress("vekcc --genco (child process) and PoCL clBuildProgram");
      const CompileStats c =
          vekccGenco(plans.coldBuild, plans.warmBuild, VEK_BENCH_VEKCC, vekArchName(), scratch);
      Row cold = row("build hello_world: vekcc --genco cold / clBuildProgram, fresh cache", kMs);
      Row warm = row("build hello_world again, nothing changed / clBuildProgram, cached", kMs);
      cold.emu = c.cold;
      warm.emu = c.warm;
      if (pocl) {
        // The cold case needs a fresh process each time, hence the path of this program.
        cold.pocl = poclBuildCold(plans.coldBuild, selfPath(), scratch);
        warm.pocl = poclBuildCached(plans.warmBuild);
      } else {
        cold.poclNote = warm.poclNote = noPocl;
      }
      warm.targets.push_back({Target::kVsPocl, 0.25, "at most 0.25x of PoCL's cached build"});
      Row moved = row("build hello_world, same text in a new folder each time (vekcc cache kept)", kMs);
      moved.emu = c.moved;
      // Shares PoCL's cached figure and note with the row above, so this must follow the block
      // that fills `warm`.
      moved.pocl = warm.pocl;
      moved.poclNote = warm.poclNote;
      rep.rows.push_back(cold);
      rep.rows.push_back(warm);
      rep.rows.push_back(moved);
    }
    if (selected("moduletest")) {
      const std::string title = "ModuleTest, " + std::to_string(kSuiteDevices) + " devices";
      if (opt.quick) {
        // The suite is a CTest test of its own, and it writes fixed file names.
        Row r = row(title, kS);
        r.emuNote = "skipped with --quick";
        rep.rows.push_back(r);
      } else {
        progress("ModuleTest (three runs with -r xml -d yes, three plain)");
        const SuiteStats s = moduleTestRun(plans.suite, VEK_BENCH_MODULETEST, kSuiteDevices, scratch);
        Row whole = row(title + ", whole run (process wall time)", kS);
        whole.emu = s.wall;
        Row xml = row(title + " -r xml -d yes, whole run (process wall time)", kS);
        xml.emu = s.xmlWall;
        Row sum = row(title + " -r xml -d yes, sum of Catch2 test-case durations", kS);
        sum.emu = s.sum;
        Row beyond = row(
            title + ", whole run beyond deliberate waits (" + std::to_string(int(s.deliberate)) + " s)", kS);
        // Starts from a copy, so the row for the whole run keeps its own figures.
        Stats b = s.wall;
        // Taking off one constant keeps the five figures in order. With 8 s of waits a median of
        // 8.15 s becomes 0.15 s, within the 0.2 s target.
        for (double* v : {&b.median, &b.p10, &b.p90, &b.min, &b.max}) *v -= s.deliberate;
        beyond.emu = b;
        beyond.targets.push_back({Target::kAbsolute, 0.2, "<= 0.2 s"});
        // The rows are copied into the report here, so their targets must be set by now. This list
        // also fixes their order in the table.
        for (Row* r : {&whole, &beyond, &xml, &sum}) rep.rows.push_back(*r);
        rep.suiteTitle = "### " + title + ", -r xml -d yes, per test case (Catch2 durations, " +
                         std::to_string(s.wall.samples) + " runs)";
        for (const TestCaseTime& t : s.cases) rep.suiteCases.push_back({t.name, t.seconds, t.deliberate});
      }
    }

    char idle[64];
    // Taken while both sides still exist, so that the CPU time of worker threads they keep is
    // included.
    std::snprintf(idle, sizeof idle, "%.1f", idleCpuPercent());
    rep.notes.push_back(
        "- Cells: **median** (p10–p90) per unit of work, after warm-up; ratios are emulator "
        "time / reference time (below 1: the emulator is faster). The emulator and PoCL take turns "
        "in three rounds per kernel workload (one with --quick), and each cell pools its rounds' samples.");
    rep.notes.push_back(
        "- Every result was checked against the host's own computation before it was timed and again "
        "after the last timed repetition; a wrong one is marked failed and makes the exit status 1.");
    rep.notes.push_back(
        "- emulator: the kernels as vekcc compiled them (see the line above the table); emulator, "
        "fibers: the same measurements in a child process with VEK_EMU_FIBERS=1, every work-item a "
        "fiber, as before block functions; emulator, unchecked: the same measurements in a child "
        "process whose kernels vekcc compiled with --vekcc-no-check (no bounds, trap or division "
        "checks). What a launch costs depends on where a process's threads land "
        "(bench/README.md), so the launch rows of the columns can differ with the same code; the rows "
        "of 15 processes are the ones to compare.");
    rep.notes.push_back(
        "- reduce: each block loads its items into dynamic shared memory, then halves the active items "
        "per level (a barrier after the load and after each level) and item 0 writes the block's sum; "
        "native: a plain per-block sum loop.");
    rep.notes.push_back(
        "- OpenMP: the same work as plain OpenMP loops (GCC's libgomp, -O2) on as many threads as the "
        "emulator uses: over elements (vector_square), over blocks (reverse, reduce), over rows "
        "(matmul, k outside j), private bins per thread (histogram), per-thread chunks and a scan of "
        "their totals (scan).");
    rep.notes.push_back(
        "- matmul, histogram, scan: per launch (scan: its three launches) and synchronise. matmul's "
        "inputs are small integers, so every side's sums are exact and compared bit for bit; "
        "histogram clears its bins in the stream before each launch.");
    rep.notes.push_back(
        "- Native: the same work as a single-threaded host loop. Builds: vekcc runs as a child "
        "process (spawn to exit); PoCL's clBuildProgram is timed in-process (cold: a fresh process "
        "and POCL_CACHE_DIR each time).");
    rep.notes.push_back(
        "- copy bound: a memcpy of the same bytes (reduce: half its input, which moves as many bytes as "
        "reading it) by one thread per CPU of the process, each pinned to its CPU, in the same run; "
        "sweeps: the same per size and thread count.");
    rep.notes.push_back(
        "- Launch rows \"medians of N processes\": each process (a child of this run) times launch + "
        "synchronise and bursts, the emulator and PoCL taking turns; the cell is the median of the "
        "processes' medians (p10–p90 and the slowest process).");
    rep.notes.push_back(
        "- ModuleTest: the deliberate waits are the kernel sleeps of "
        "Unit_vekExtLaunchKernelGGL_Functional (4 s + 2 s + 2 s); Catch2's XML reporter records "
        "every passing assertion, so the XML runs take longer than plain ones.");
    rep.notes.push_back(std::string("- Process CPU while idle with both runtimes initialised: ") + idle +
                        "% of one CPU.");
    char total[64];
    std::snprintf(total, sizeof total, "%.1f", now() - started);
    rep.notes.push_back(std::string("- Benchmark run time: ") + total + " s; load average at the end " +
                        loadAverage() + ".");
  } catch (const std::exception& e) {
    // BenchError: a wrong result or a failed call; anything else is unexpected but reported alike.
    std::fprintf(stderr, "vek-bench: %s\n", e.what());
    // Null for any exception that is not a BenchError, and the scratch folder is then removed.
    // Only a BenchError can ask for its files to be kept.
    const auto* be = dynamic_cast<const BenchError*>(&e);
    if (be && be->keepFiles()) {
      std::fprintf(stderr, "vek-bench: aborted; scratch files kept in %s\n", scratch.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(scratch, ec);
      std::fprintf(stderr, "vek-bench: aborted\n");
    }
    // Nothing has been rendered at this point, so the --markdown and --readme files still hold
    // what they held before.
    return 1;
  }

  // The sides went out of scope with the try block, so the kernel cache inside the scratch folder
  // is deleted only after PoCL's side is gone.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  const std::string md = renderMarkdown(rep);
  std::fputs(md.c_str(), stdout);
  if (!opt.markdown.empty()) {
    // A failed write ends the run at once, before the plots and the README summary.
    if (!writeFile(opt.markdown, md)) return 1;
    // Empty for a bare file name, and joining a plot's name to it then gives a path in the working
    // directory.
    const fs::path dir = fs::path(opt.markdown).parent_path();
    for (const Sweep& s : rep.sweeps)
      if (!s.svgFile.empty() && !writeFile((dir / s.svgFile).string(), renderSvg(s))) return 1;
  }
  if (!opt.readme.empty()) {
    // With --markdown, the link is the path from the README's folder to the results:
    // bench/results.md seen from docs/README.md becomes ../bench/results.md. Both are made
    // absolute first, so it does not matter how each was written on the command line.
    const std::string link =
        opt.markdown.empty()
            ? std::string("the bench's own output")
            : fs::relative(fs::absolute(opt.markdown), fs::absolute(opt.readme).parent_path()).string();
    if (!writeSummary(opt.readme, readmeText, renderSummary(rep, "[" + link + "](" + link + ")"))) return 1;
  }
  // Comes after the files are written, so a run with failed cells still leaves a full report, with
  // status 1 to tell scripts about it.
  if (failures > 0) {
    std::fprintf(stderr, "vek-bench: %d measurement(s) failed (marked in the table)\n", failures);
    return 1;
  }
  return 0;
}
