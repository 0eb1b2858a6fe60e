// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "tools.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "child.h"
#include "vek_side.h"
#include "workloads.h"

namespace fs = std::filesystem;

namespace vekbench {
namespace {

// Times two external programs by running them as child processes and taking the duration reported
// for the child, so set-up and checks around it stay out of the samples. For the compiler driver,
// scratch folders with a private or a shared cache decide whether a run is cold, warm or moved.
// For ModuleTest, the XML report is read back and turned into per-case and summed statistics, and
// a second series times the plain run. A failed child run ends the measurement with BenchError.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw BenchError("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw BenchError("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A compile folder with the source, its own cache and the output file.
struct CompileDir {
  std::string dir, source, output, cache;
  // `sharedCache` empty: a cache of the folder's own.
  explicit CompileDir(const std::string& d, const std::string& sharedCache = "")
      : dir(d),
        source(d + "/vcpy_kernel.cpp"),
        output(d + "/vcpy_kernel.code"),
        cache(sharedCache.empty() ? d + "/cache" : sharedCache) {
    // Starting from an empty folder keeps output or cache entries of an earlier run from being
    // reused. A shared cache has to lie outside this folder, or it would be deleted here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_directories(cache);
    writeFile(source, kHelloWorldSource);
  }
};

// Runs the driver once and returns the child's own duration, so creating and removing the folder
// is not part of the time.
double compileOnce(const std::string& vekcc, const std::string& arch, const CompileDir& d) {
  // Whatever the driver caches goes below the folder's own cache directory.
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CACHE_HOME", d.cache},
                                                                {"VEKCC_CACHE_DIR", d.cache + "/vekcc"}};
  ChildResult r =
      runChild({vekcc, "--offload-arch=" + arch, d.source, "-o", d.output, "--genco"}, env, d.dir);
  if (r.status != 0) throw BenchError("vekcc --genco failed: " + r.describe());
  if (!fs::exists(d.output)) throw BenchError("vekcc --genco succeeded but wrote no " + d.output);
  return r.seconds;
}

}  // namespace

CompileStats vekccGenco(const Plan& coldPlan, const Plan& warmPlan, const std::string& vekcc,
                        const std::string& arch, const std::string& scratch) {
  if (vekcc.empty() || !fs::exists(vekcc)) throw BenchError("vekcc not found at '" + vekcc + "'");
  CompileStats s;
  int rep = 0;
  bool checked = false;
  s.cold = measureSelf(coldPlan, 1, [&] {
    // A new numbered folder brings its own empty cache, so each repetition, warm-ups included,
    // starts cold.
    CompileDir d(scratch + "/vekcc-cold-" + std::to_string(rep++));
    const double t = compileOnce(vekcc, arch, d);
    // Only the first object is loaded and run. t was taken before that, so the check adds nothing
    // to the sample.
    if (!checked) {
      vekCheckCodeObject(d.output);
      checked = true;
    }
    fs::remove_all(d.dir);
    return t;
  });

  CompileDir warm(scratch + "/vekcc-warm");
  // The first compile fills the cache and the second already runs against it, so the samples below
  // start in the warm state even if the plan has no warm-up.
  compileOnce(vekcc, arch, warm);
  compileOnce(vekcc, arch, warm);
  vekCheckCodeObject(warm.output);
  s.warm = measureSelf(warmPlan, 1, [&] { return compileOnce(vekcc, arch, warm); });
  vekCheckCodeObject(warm.output);

  // The same text written to a new folder each time, with the cache kept, as
  // a test that compiles in a private temporary folder does.
  checked = false;
  s.moved = measureSelf(warmPlan, 1, [&] {
    // The counter goes on from the cold runs, so each folder name is new. The cache belongs to the
    // warm folder, so removing d.dir leaves it intact.
    CompileDir d(scratch + "/vekcc-moved-" + std::to_string(rep++), warm.cache);
    const double t = compileOnce(vekcc, arch, d);
    if (!checked) {
      vekCheckCodeObject(d.output);
      checked = true;
    }
    fs::remove_all(d.dir);
    return t;
  });
  // This has to wait until here, since the moved runs still use the cache inside this folder.
  fs::remove_all(warm.dir);
  return s;
}

namespace {

// Scans once from left to right and does not look at its own output again, so "&amp;lt;" becomes
// "&lt;" and not "<". An ampersand that starts none of the listed entities is copied as it is.
std::string xmlUnescape(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        const size_t n = std::char_traits<char>::length(e.first);
        if (s.compare(i, n, e.first) == 0) {
          out += e.second;
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// The search key begins with a space, so asking for "name" does not match the end of a longer
// attribute name. A match at or beyond `to` belongs to a later element and counts as absent, which
// gives an empty string.
std::string attribute(const std::string& xml, size_t from, size_t to, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = xml.find(key, from);
  if (at == std::string::npos || at >= to) return {};
  const size_t begin = at + key.size();
  return xml.substr(begin, xml.find('"', begin) - begin);
}

struct CaseResult {
  std::string name;
  bool success = false;
  double seconds = 0;
};

// Walks the report from one test case to the next, pairing each opening tag with the first
// OverallResult after it and continuing behind that result.
std::vector<CaseResult> parseCatchXml(const std::string& xml) {
  std::vector<CaseResult> out;
  size_t pos = 0;
  // The space at the end of the search text keeps a plural tag such as TestCases from matching.
  while ((pos = xml.find("<TestCase ", pos)) != std::string::npos) {
    const size_t tagEnd = xml.find('>', pos);
    const size_t result = xml.find("<OverallResult ", pos);
    if (tagEnd == std::string::npos || result == std::string::npos)
      throw BenchError("ModuleTest's XML report is cut short");
    const size_t resultEnd = xml.find("/>", result);
    CaseResult c;
    c.name = xmlUnescape(attribute(xml, pos, tagEnd, "name"));
    c.success = attribute(xml, result, resultEnd, "success") == "true";
    const std::string d = attribute(xml, result, resultEnd, "durationInSeconds");
    // strtod would turn an empty string into 0, so a missing duration is reported here and not
    // counted as zero seconds.
    if (d.empty())
      throw BenchError("ModuleTest's XML report has no duration for " + c.name + " (was -d yes passed?)");
    c.seconds = std::strtod(d.c_str(), nullptr);
    out.push_back(c);
    pos = resultEnd;
  }
  if (out.empty()) throw BenchError("ModuleTest's XML report lists no test case");
  return out;
}

// Kernel sleeps the suite asks for: Unit_vekExtLaunchKernelGGL_Functional runs
// a four- and a two-second kernel in one section and another two-second one in the other.
const std::map<std::string, double> kDeliberateWaits = {{"Unit_vekExtLaunchKernelGGL_Functional", 8.0}};

}  // namespace

SuiteStats moduleTestRun(const Plan& plan, const std::string& moduleTest, int devices,
                         const std::string& scratch) {
  if (moduleTest.empty() || !fs::exists(moduleTest))
    throw BenchError("ModuleTest not found at '" + moduleTest + "' (build the suite first)");
  const std::string dir = fs::path(moduleTest).parent_path().string();
  const std::string report = scratch + "/moduletest.xml";
  const std::vector<std::pair<std::string, std::string>> env = {{"VEK_EMU_DEVICES", std::to_string(devices)}};
  std::vector<double> sum;
  std::map<std::string, std::vector<double>> perCase;
  std::vector<std::string> order;
  SuiteStats s;
  s.xmlWall = measureSelf(plan, 1, [&] {
    // A report left by the previous repetition could otherwise be parsed as new if the child ended
    // before writing its own. With the file gone, readFile throws instead.
    fs::remove(report);
    ChildResult r = runChild({moduleTest, "-r", "xml", "-d", "yes", "-o", report}, env, dir, 300);
    if (r.timedOut) throw BenchError("ModuleTest did not finish within 300 s");
    // Parsed before the exit status is looked at, so a failing test case is reported by name. The
    // status check further down catches a run that ends badly although its listed cases passed.
    const std::vector<CaseResult> cases = parseCatchXml(readFile(report));
    double total = 0;
    for (const CaseResult& c : cases) {
      if (!c.success)
        throw BenchError("ModuleTest: test case " + c.name + " failed (see " + report + ")", true);
      // perCase is sorted by name, so `order` keeps the sequence in which the cases first
      // appeared.
      if (!perCase.count(c.name)) order.push_back(c.name);
      perCase[c.name].push_back(c.seconds);
      total += c.seconds;
    }
    if (r.status != 0) throw BenchError("ModuleTest -r xml ended with " + r.describe());
    sum.push_back(total);
    return r.seconds;
  });
  s.wall = measureSelf(plan, 1, [&] {
    ChildResult r = runChild({moduleTest}, env, dir, 300);
    if (r.status != 0) throw BenchError("ModuleTest ended with " + r.describe() + "; output: " + r.output);
    return r.seconds;
  });
  s.sum = summarize(sum);
  for (const std::string& name : order) {
    TestCaseTime t;
    t.name = name;
    t.seconds = summarize(perCase[name]);
    auto w = kDeliberateWaits.find(name);
    if (w != kDeliberateWaits.end()) t.deliberate = w->second;
    // A case without an entry in the table adds 0, so the total covers just the waits of cases
    // that were in the report.
    s.deliberate += t.deliberate;
    s.cases.push_back(t);
  }
  return s;
}

}  // namespace vekbench
