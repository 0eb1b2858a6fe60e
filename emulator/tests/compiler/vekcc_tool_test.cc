// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc as its users see it: the command line, what it finds in a source,
// what it writes and what it refuses.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "arch.h"
#include "codeobj.h"
#include "elf_symbols.h"
#include "test_util.h"
#include "vek_process.h"

using vektest::runCommand;

namespace {

// Runs the built vekcc as a child process on small sources and checks its exit status, its
// messages and the files it leaves. Sources come from the test data, from kernel_forms.cc, or are
// written into a scratch folder that each test names for itself. Outputs are then read back:
// objects through their undefined symbols, code objects through the container parser. The cache
// tests point XDG_CACHE_HOME into their own folder and tell a hit from a build by the words
// "cached in" in the verbose log, so they depend on --vekcc-verbose and on the order of their
// builds.
const std::string kVekcc = VEKCC_PATH;
const std::string kData = VEKCC_TEST_DATA;
const std::string kForms = VEKCC_TEST_SOURCE_DIR "/kernel_forms.cc";

// The kernel source that the module tests write and compile at run time.
const char kFiveLines[] =
    "#include \"vek/vek_runtime.h\"\n"
    "extern \"C\" __global__ void hello_world(float* a, float* b) {\n"
    "  int tx = threadIdx.x;\n"
    "  b[tx] = a[tx];\n"
    "}";

// Returning a set makes comparisons independent of the order vekcc prints in; blank lines are
// dropped and repeated lines collapse into one.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.insert(l);
  return out;
}

// The code object a cache entry holds, after its header (magic and digest).
std::vector<uint8_t> cachedCodeObject(const std::string& entry) {
  const auto bytes = vektest::readBytes(entry);
  // An entry shorter than the 40-byte header gives an empty vector, so a comparison with real
  // output fails instead of reading past the end.
  return bytes.size() < 40 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes.begin() + 40, bytes.end());
}

// 1-based line of the first line containing `text`; 0 when none.
int lineOf(const std::string& file, const std::string& text) {
  std::istringstream in(vektest::readText(file));
  int n = 0;
  // The counter goes up before the line is searched, so a match on the very first line returns 1
  // and 0 stays free to mean not found.
  for (std::string l; std::getline(in, l);)
    if (++n, l.find(text) != std::string::npos) return n;
  return 0;
}

// Names the object refers to but does not define. Calls into the runtime show up here, which is
// how the tests see whether registration code was generated. An unreadable object ends the test
// through REQUIRE.
std::set<std::string> undefinedSymbols(const std::string& object) {
  vekcc::ElfSymbols syms;
  std::string why;
  REQUIRE(vekcc::readElfSymbols(vektest::readBytes(object), &syms, &why));
  std::set<std::string> out;
  for (const auto& s : syms.symbols)
    if (!s.defined) out.insert(s.name);
  return out;
}

// Files anywhere under `dir` whose name contains `part`.
std::vector<std::string> filesUnder(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads end the walk quietly when the folder is missing or an entry
  // disappears, which matters to the test that polls a folder while a compiler works in it. An
  // empty part matches every name, so filesUnder(tmp, "") lists everything, folders included.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path().string());
  return out;
}

}  // namespace

TEST_CASE("vekcc finds every kernel form and device variable", "[vekcc]") {
  const auto r = runCommand(
      {kVekcc, "--offload-arch=vxd120", "--vekcc-list-kernels", "-I" VEKCC_TEST_SOURCE_DIR, kForms});
  INFO(r.err);
  REQUIRE(r.status == 0);
  // Each kernel line holds the mangled name, the readable name, the static shared bytes and the
  // largest block size. c_copy has C linkage, so both of its names are the same. The sets are
  // compared for equality, so an extra kernel fails the test just as a lost one does.
  const std::set<std::string> expect = {
      "kernel _ZN5forms5scaleEPff forms::scale(float*, float) shared=0 threads=1024",
      "kernel _Z4fillPii fill(int*, int) shared=0 threads=1024",
      "kernel _Z4fillPff fill(float*, float) shared=0 threads=1024",
      "kernel _Z4iotaIiEvPT_ void iota<int>(int*) shared=0 threads=1024",
      "kernel _Z4iotaIdEvPT_ void iota<double>(double*) shared=0 threads=1024",
      "kernel c_copy c_copy shared=0 threads=1024",
      "kernel _Z12bump_counteri bump_counter(int) shared=0 threads=1024",
      "kernel _Z12read_counterPi read_counter(int*) shared=0 threads=1024",
      "kernel _Z12reverse_tilePi reverse_tile(int*) shared=256 threads=1024",
      "kernel _Z10mixed_args5MixedcPd mixed_args(Mixed, char, double*) shared=0 threads=1024",
      "kernel _Z13header_inlinePi header_inline(int*) shared=0 threads=1024",
      "variable counter counter",
  };
  CHECK(lines(r.out) == expect);
}

TEST_CASE("an unknown architecture is refused with the list of known ones", "[vekcc]") {
  // Catch2 runs the whole test once per value. "vxd12" and "vxd120x" are one character short of
  // and one past the known vxd120, so a prefix match would wrongly accept them; the empty string
  // is the flag with nothing after its equals sign.
  const std::string arch = GENERATE("vxz999", "vxd12", "vxd120x", "generic", "");
  const std::string dir = vektest::scratchDir("unknown-arch");
  const std::string out = dir + "/plain.o";
  const auto r = runCommand({kVekcc, "--offload-arch=" + arch, "-c", kData + "/plain.cc", "-o", out});
  CHECK(r.status != 0);
  CHECK(r.err.find("unknown architecture '" + arch + "'") != std::string::npos);
  // The expected names are taken from the catalogue itself, so an architecture added there must
  // appear in the message without a change here.
  for (const auto& family : vekemu::archCatalogue()) {
    CHECK(r.err.find(family.family) != std::string::npos);
    for (const char* n : family.names) CHECK(r.err.find(n) != std::string::npos);
  }
  CHECK_FALSE(vektest::exists(out));
}

TEST_CASE("malformed features and a missing architecture are errors", "[vekcc]") {
  const std::string dir = vektest::scratchDir("bad-features");
  struct Case {
    const char* arch;
    const char* why;
  };
  // The first row has a feature without + or -. The last one repeats a feature with the same sign,
  // so repetition alone is an error, not just a contradiction such as ecc+ with ecc-.
  for (const Case& c :
       {Case{"vxd120:ecc", "malformed feature list in \"vxd120:ecc\""},
        Case{"vxd120:bogus+",
             "unknown feature \"bogus\" in \"vxd120:bogus+\" (known features: ecc sramecc xnack)"},
        Case{"vxd120:ecc+:ecc-", "feature \"ecc\" is given more than once in \"vxd120:ecc+:ecc-\""},
        Case{"vxe-generic:xnack+:xnack+", "feature \"xnack\" is given more than once"}}) {
    const auto bad = runCommand(
        {kVekcc, std::string("--offload-arch=") + c.arch, "-c", kData + "/plain.cc", "-o", dir + "/a.o"});
    INFO(bad.err);
    CHECK(bad.status != 0);
    CHECK(bad.err.find(c.why) != std::string::npos);
  }
  const auto none = runCommand({kVekcc, "-c", kData + "/plain.cc", "-o", dir + "/b.o"});
  CHECK(none.status != 0);
  CHECK(none.err.find("no --offload-arch") != std::string::npos);
  // This covers all the failing runs above at once, so it has to come before the good build, which
  // does write an object here.
  CHECK(vektest::filesContaining(dir, ".o").empty());
  // The same kinds of suffix are accepted when well formed, so the errors above come from the
  // mistakes and not from features as such.
  const auto good = runCommand({kVekcc, "--offload-arch=vxd120:ecc+:xnack-", "--offload-arch=vxe-generic",
                                "-c", kData + "/plain.cc", "-o", dir + "/c.o"});
  CHECK(good.status == 0);
  CHECK(vektest::exists(dir + "/c.o"));
}

TEST_CASE("kernels of an object with more than 65279 sections are found and registered", "[vekcc][elf]") {
  // One section per variable: past 0xff00 sections the object needs ELF's
  // extended numbering (section count, name-table index and the kernel's
  // section index all move to their extension fields).
  const std::string dir = vektest::scratchDir("many-sections");
  const std::string src = dir + "/many.cc";
  std::string text = "#include \"vek/vek_runtime.h\"\n";
  // With -fdata-sections each variable gets a section of its own. 0xff00 is 65280, so 65500
  // variables pass the limit by 220 before the kernel's section is counted.
  for (int i = 0; i < 65500; ++i) text += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  text += "__global__ void many_sections_kernel(int* p) { p[threadIdx.x] = v65499; }\n";
  vektest::writeBytes(src, std::vector<uint8_t>(text.begin(), text.end()));
  const std::vector<std::string> flags = {"-ffunction-sections", "-fdata-sections"};

  std::vector<std::string> list = {kVekcc, "--offload-arch=vxd120", "--vekcc-list-kernels", src};
  list.insert(list.end(), flags.begin(), flags.end());
  const auto found = runCommand(list);
  INFO(found.err);
  REQUIRE(found.status == 0);
  // The whole output is compared, so none of the 65500 variables may be listed as a device
  // variable.
  CHECK(found.out == "kernel _Z20many_sections_kernelPi many_sections_kernel(int*) shared=0 threads=1024\n");

  std::vector<std::string> compile = {kVekcc, "--offload-arch=vxd120", "-c", src, "-o", dir + "/many.o"};
  compile.insert(compile.end(), flags.begin(), flags.end());
  const auto built = runCommand(compile);
  INFO(built.err);
  REQUIRE(built.status == 0);
  // The object must call the runtime's registration function. If the kernel were missed in this
  // large object, the compile could still succeed, but this reference would be absent.
  const auto undef = undefinedSymbols(dir + "/many.o");
  CHECK(undef.count("__vekRegisterFunction") == 1);
}

TEST_CASE("a -o without a file name is an error", "[vekcc]") {
  const std::string dir = vektest::scratchDir("no-output-name");
  const bool genco = GENERATE(false, true);
  // env -C runs vekcc inside the scratch folder, so an output under a default name would land
  // there and be found. The -o has to stay last: an argument after it would become the file name.
  const auto r = runCommand({"env", "-C", dir, kVekcc, "--offload-arch=vxd120", genco ? "--genco" : "-c",
                             kData + "/plain.cc", "-o"});
  CHECK(r.status != 0);
  CHECK(r.err.find("vekcc: error: -o needs a file name") != std::string::npos);
  CHECK_FALSE(vektest::exists(dir + "/plain.o"));
  // Wider than the check above: it finds any file named after the source, whatever its extension,
  // so the --genco run is covered too.
  CHECK(vektest::filesContaining(dir, "plain").empty());
}

TEST_CASE("an output that is not a regular file is written through, never replaced", "[vekcc]") {
  const std::string dir = vektest::scratchDir("special-output");
  const bool genco = GENERATE(false, true);
  const std::string mode = genco ? "--genco" : "-c";
  // A character device: the one every system has.
  const auto null = runCommand({"env", "VEKCC_NO_CACHE=1", kVekcc, "--offload-arch=vxd120", mode, kForms,
                                "-I" VEKCC_TEST_SOURCE_DIR, "-o", "/dev/null"});
  INFO(null.err);
  CHECK(null.status == 0);
  struct stat st;
  REQUIRE(stat("/dev/null", &st) == 0);
  // Had vekcc finished by renaming a temporary over the output, /dev/null would now be a regular
  // file. The next check looks for a temporary left beside it.
  CHECK(S_ISCHR(st.st_mode));
  CHECK(vektest::filesContaining("/dev", "null.vekcc").empty());

  // A named pipe with a reader: the output arrives through it, and the pipe stays.
  const std::string fifo = dir + "/out.pipe";
  REQUIRE(mkfifo(fifo.c_str(), 0600) == 0);
  const std::string copy = dir + "/received";
  vekproc::Command cat;
  cat.argv = {"cat", fifo};
  cat.searchPath = true;
  cat.out = vekproc::Sink::file(copy);
  // The reader has to be started before vekcc, because opening a pipe for writing blocks until
  // someone opens it for reading. cat copies until the writer closes its end.
  vekproc::Child reader(cat);
  REQUIRE(reader.started());
  const auto piped = runCommand({"env", "VEKCC_NO_CACHE=1", kVekcc, "--offload-arch=vxd120", mode, kForms,
                                 "-I" VEKCC_TEST_SOURCE_DIR, "-o", fifo});
  INFO(piped.err);
  CHECK(piped.status == 0);
  // lstat looks at the name itself. If a regular file had taken the pipe's place, cat would still
  // be blocked opening the old pipe and the wait below would never return, hence the kill in that
  // case.
  REQUIRE(lstat(fifo.c_str(), &st) == 0);
  const bool stillPipe = S_ISFIFO(st.st_mode);
  CHECK(stillPipe);
  if (!stillPipe) kill(reader.pid(), SIGKILL);  // it waits on a pipe nobody can reach any more
  reader.wait();
  // Read only after the wait, when cat has seen the end of the data and the copy is complete.
  const auto bytes = vektest::readBytes(copy);
  if (genco) {
    std::vector<vekemu::codeobj::Entry> entries;
    std::string why;
    CHECK(vekemu::codeobj::parse(bytes.data(), bytes.size(), &entries, &why) == vekSuccess);
  } else {
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    CHECK((bytes.size() > 4 && std::memcmp(bytes.data(),
                                           "\x7f"
                                           "ELF",
                                           4) == 0));
  }
  CHECK(vektest::filesContaining(dir, "vekcc-").empty());

  // A symbolic link stays a link; the file it names gets the output.
  const std::string target = dir + "/target.out", link = dir + "/link.out";
  vektest::writeBytes(target, {'o', 'l', 'd'});
  REQUIRE(symlink(target.c_str(), link.c_str()) == 0);
  const auto linked = runCommand({"env", "VEKCC_NO_CACHE=1", kVekcc, "--offload-arch=vxd120", mode, kForms,
                                  "-I" VEKCC_TEST_SOURCE_DIR, "-o", link});
  CHECK(linked.status == 0);
  // lstat again, since stat would follow the link and describe the target instead.
  REQUIRE(lstat(link.c_str(), &st) == 0);
  CHECK(S_ISLNK(st.st_mode));
  // The target started with the three bytes "old", so more than three means that the output
  // reached it through the link.
  CHECK(vektest::readBytes(target).size() > 3);
}

TEST_CASE("a kernel that does not return void is an error at its own line", "[vekcc]") {
  const bool genco = GENERATE(false, true);
  const std::string dir = vektest::scratchDir(genco ? "not-void-genco" : "not-void-object");
  const std::string src = kData + "/not_void.cc";
  const std::string out = dir + (genco ? "/k.code" : "/k.o");
  const auto r = runCommand(
      {"env", "VEKCC_NO_CACHE=1", kVekcc, "--offload-arch=vxd120", src, "-o", out, genco ? "--genco" : "-c"});
  INFO(r.err);
  CHECK(r.status != 0);
  struct Expect {
    const char* at;  // text of the kernel's line
    const char* why;
  };
  // What is wrong, in the user's file; where, in the compiler's note on the
  // kernel's declaration.
  for (const Expect& e : {Expect{"int returns_int(", "kernel 'ns::returns_int(int*)' must return void"},
                          Expect{"T returns_t(", "kernel 'returns_t<float>(float*)' must return void"},
                          Expect{"c_returns_int(", "kernel 'c_returns_int' must return void"}}) {
    // The line number is looked up in the source, so not_void.cc can be edited without touching
    // this test. If the text were missing, lineOf would give 0 and the check would fail on ":0:".
    const std::string where = src + ":" + std::to_string(lineOf(src, e.at)) + ":";
    CHECK(r.err.find(where) != std::string::npos);
    CHECK(r.err.find(src + " (registration generated by vekcc):") != std::string::npos);
    CHECK(r.err.find(e.why) != std::string::npos);
  }
  // Nothing but those: no conversion errors about generated names.
  CHECK(r.err.find("invalid conversion") == std::string::npos);
  CHECK(r.err.find("not a valid template argument") == std::string::npos);
  CHECK_FALSE(vektest::exists(out));
}

TEST_CASE("compiler errors pass through and leave no output", "[vekcc]") {
  const bool genco = GENERATE(false, true);
  const std::string dir = vektest::scratchDir(genco ? "broken-genco" : "broken-object");
  const std::string out = dir + (genco ? "/broken.code" : "/broken.o");
  std::vector<std::string> cmd = {kVekcc, "--offload-arch=vxd120", kData + "/broken.cc", "-o", out};
  cmd.push_back(genco ? "--genco" : "-c");
  const auto r = runCommand(cmd);
  CHECK(r.status != 0);
  // As in the test above, the position is computed from the source: the message must name the file
  // and the line where undeclared_name first appears.
  CHECK(r.err.find("broken.cc:" + std::to_string(lineOf(kData + "/broken.cc", "undeclared_name")) + ":") !=
        std::string::npos);
  CHECK(r.err.find("undeclared_name") != std::string::npos);
  CHECK_FALSE(vektest::exists(out));
  // Temporaries carry "vekcc" in their names and sit beside the output, so a failed run must clear
  // them as well as the output.
  CHECK(vektest::filesContaining(dir, "vekcc").empty());
}

TEST_CASE("kernels with internal linkage are named in an error", "[vekcc]") {
  const std::string dir = vektest::scratchDir("internal");
  const auto r =
      runCommand({kVekcc, "--offload-arch=vxd120", "-c", kData + "/internal.cc", "-o", dir + "/i.o"});
  CHECK(r.status != 0);
  // The message uses the readable names with their parameters. The two rows cover both ways to get
  // internal linkage: a static function and an unnamed namespace.
  CHECK(r.err.find("'hidden_static(int*)'") != std::string::npos);
  CHECK(r.err.find("'(anonymous namespace)::hidden_anon(int*)'") != std::string::npos);
  CHECK(r.err.find("visible") == std::string::npos);
  CHECK_FALSE(vektest::exists(dir + "/i.o"));
}

TEST_CASE("launch bounds that cannot be honoured are errors naming the kernel", "[vekcc][attributes]") {
  struct Bad {
    const char* which;
    const char* says;
    bool needsPass;  // read from clang's annotation, by the block pass
  };
  // Each row selects one faulty declaration in bad_bounds.cc through -DBAD. The values lie on
  // either side of the allowed range of 1 to 1024: 0 is below it and 2048 above it; the third row
  // puts the attribute on a function that is no kernel.
  const Bad bad = GENERATE(
      Bad{"1",
          "kernel 'zero_bound(int*)' declares __launch_bounds__(0); the bound must be 1 to 1024 work-items",
          true},
      Bad{"2",
          "kernel 'huge_bound(int*)' declares __launch_bounds__(2048); a block has at most 1024 work-items",
          true},
      Bad{"3", "__launch_bounds__ on 'not_a_kernel(int)', which is not a __global__ kernel", true});
  if (bad.needsPass && std::string(DEVICE_CXX).empty()) SKIP("vekcc was built without the block pass");
  const std::string dir = vektest::scratchDir(std::string("bad-bounds-") + bad.which);
  const auto r =
      runCommand({"env", "VEKCC_NO_CACHE=1", kVekcc, "--offload-arch=vxd120",
                  std::string("-DBAD=") + bad.which, "-c", kData + "/bad_bounds.cc", "-o", dir + "/b.o"});
  INFO(r.err);
  CHECK(r.status != 0);
  CHECK(r.err.find(bad.says) != std::string::npos);
  CHECK_FALSE(vektest::exists(dir + "/b.o"));
}

TEST_CASE("object mode registers kernels, and plain sources compile unchanged", "[vekcc]") {
  const std::string dir = vektest::scratchDir("object");
  // --vekcc-save-temps keeps the generated unit as forms.o.vekcc.cpp beside the object, and the
  // checks below read it. Two architectures are passed so that their list in the unit can be
  // checked as well.
  const auto r =
      runCommand({kVekcc, "--offload-arch=vxd120", "--offload-arch=vxe-generic", "--vekcc-save-temps",
                  "-I" VEKCC_TEST_SOURCE_DIR, "-O1", "-c", kForms, "-o", dir + "/forms.o"});
  INFO(r.err);
  REQUIRE(r.status == 0);
  const auto undef = undefinedSymbols(dir + "/forms.o");
  for (const char* s :
       {"__vekRegisterFatBinary", "__vekRegisterFunction", "__vekRegisterVar", "__vekUnregisterFatBinary"})
    CHECK(undef.count(s) == 1);

  const std::string unit = vektest::readText(dir + "/forms.o.vekcc.cpp");
  // The generated unit opens by including the user's source by the path that was given, so the
  // declarations it registers are the source's own.
  CHECK(unit.rfind("#include \"" + kForms + "\"\n", 0) == 0);
  // fill is overloaded, so &::fill alone is ambiguous. Spelling out the parameter types picks one
  // overload, and this check and the next make sure that each overload gets its own pointer.
  CHECK(unit.find(")(int*, int) = __vek::KernelSignature<int*, int>::pointer(&::fill);") !=
        std::string::npos);
  CHECK(unit.find(")(float*, float) = __vek::KernelSignature<float*, float>::pointer(&::fill);") !=
        std::string::npos);
  CHECK(unit.find("(double*) = __vek::KernelSignature<double*>::pointer(&::iota<double>);") !=
        std::string::npos);
  const size_t cCopy = unit.find(" = __vek::kernelPointer(&::c_copy);");
  REQUIRE(cCopy != std::string::npos);
  // Checks that the declaration starts its line: the last "constexpr auto __vekcc_f" at or before
  // the match must sit right after the last newline before it. C linkage allows no overloads, so
  // no signature is spelled out for c_copy.
  CHECK(unit.rfind("constexpr auto __vekcc_f", cCopy) == unit.rfind('\n', cCopy) + 1);
  const size_t reg = unit.find("\"_Z12reverse_tilePi\", __vekcc_K");
  REQUIRE(reg != std::string::npos);
  // The text is cut from the kernel's name to the end of its line, so the values must belong to
  // reverse_tile and not to another kernel. They are the 1024 work-items and 256 shared bytes that
  // the listing test expects too.
  CHECK(unit.substr(reg, unit.find('\n', reg) - reg).find("::info(1024u, 256u));") != std::string::npos);
  CHECK(unit.find("{\"vxd120\", \"vxe-generic\"}") != std::string::npos);
  // The casts take the address of a variable of any const or volatile type as void*, which the
  // registration call needs.
  CHECK(
      unit.find(
          "__vekRegisterVar(__vek_handle, const_cast<void*>(static_cast<const volatile void*>(&::counter)), "
          "\"counter\", sizeof(::counter), 0)") != std::string::npos);

  const auto p =
      runCommand({kVekcc, "--offload-arch=vxd120", "-c", kData + "/plain.cc", "-o", dir + "/plain.o"});
  REQUIRE(p.status == 0);
  // A source without kernels or device variables must not refer to any registration function, so
  // it can be linked without the runtime's registration entry points.
  for (const auto& s : undefinedSymbols(dir + "/plain.o")) CHECK(s.rfind("__vekRegister", 0) != 0);
}

TEST_CASE("launcher mode keeps the dependency file right", "[vekcc]") {
  const std::string dir = vektest::scratchDir("launcher");
  SECTION("target and depfile given") {
    const std::string obj = dir + "/forms.o";
    // Everything after -- is the real compile command, as a build system would run it with vekcc
    // in front. Its own -MT and -MF have to survive although vekcc compiles a generated unit.
    const auto r = runCommand({kVekcc, "--offload-arch=vxd120", "--", HOST_CXX, "-DFORMS=1",
                               "-I" VEKCC_TEST_SOURCE_DIR, "-O2", "-Wall", "-Wextra", "-MD", "-MT", obj,
                               "-MF", obj + ".d", "-o", obj, "-c", kForms});
    INFO(r.err);
    REQUIRE(r.status == 0);
    CHECK(r.err.empty());  // warnings appear once, from the real compile; here there are none
    const std::string dep = vektest::readText(obj + ".d");
    CHECK(dep.rfind(obj + ":", 0) == 0);
    CHECK(dep.find("kernel_forms.cc") != std::string::npos);
    CHECK(dep.find("kernel_forms.h") != std::string::npos);
    CHECK(dep.find("vek_runtime.h") != std::string::npos);
    // The dependency file must not name vekcc's temporaries: they are gone after the run, and a
    // build tool would then see a missing input and rebuild each time.
    CHECK(dep.find("vekcc-") == std::string::npos);
    CHECK(undefinedSymbols(obj).count("__vekRegisterFatBinary") == 1);
  }
  SECTION("only -MD: target and depfile follow -o") {
    const std::string obj = dir + "/forms2.o";
    const auto r = runCommand({kVekcc, "--offload-arch=vxd120", "--", HOST_CXX, "-I" VEKCC_TEST_SOURCE_DIR,
                               "-MD", "-o", obj, "-c", kForms});
    REQUIRE(r.status == 0);
    // Without -MF the compiler names the file after -o, so forms2.o gives forms2.d. Taken from the
    // generated unit's name it would land elsewhere.
    const std::string dep = vektest::readText(dir + "/forms2.d");
    CHECK(dep.rfind(obj + ":", 0) == 0);
  }
  // Catch2 runs the test once per section, so this check follows each of them.
  CHECK(vektest::filesContaining(dir, "vekcc-").empty());
}

TEST_CASE("code-object mode builds one image per architecture", "[vekcc][genco]") {
  const std::string dir = vektest::scratchDir("genco");
  const std::string src = dir + "/vcpy_kernel.cpp";
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  const std::string out = dir + "/vcpy_kernel_multarch.code";
  const auto r = runCommand({kVekcc, "--offload-arch=vxd120:ecc+", "--offload-arch=vxe-generic",
                             "--offload-arch=vxa150", src, "-o", out, "--genco"});
  INFO(r.err);
  REQUIRE(r.status == 0);
  const auto bytes = vektest::readBytes(out);
  std::vector<vekemu::codeobj::Entry> entries;
  std::string why;
  REQUIRE(vekemu::codeobj::parse(bytes.data(), bytes.size(), &entries, &why) == vekSuccess);
  REQUIRE(entries.size() == 3);
  // Entries keep the order of the command line and the spelling of each architecture, features
  // included.
  CHECK(entries[0].arch == "vxd120:ecc+");
  CHECK(entries[1].arch == "vxe-generic");
  CHECK(entries[2].arch == "vxa150");
  for (const auto& e : entries) {
    // All three entries hold the same image, byte for byte. The sizes are compared first because
    // the comparison below takes its length from e.size for both ranges.
    CHECK(e.size == entries[0].size);
    CHECK(std::equal(bytes.begin() + e.offset, bytes.begin() + e.offset + e.size,
                     bytes.begin() + entries[0].offset));
  }
  // Selection cases: a device that states no features gets the ecc+ entry, vxe130 with a feature
  // falls back to its family's generic entry, and vxd130 finds nothing, since no vxd generic entry
  // was built.
  CHECK(vekemu::codeobj::select(entries, "vxd120")->arch == "vxd120:ecc+");
  CHECK(vekemu::codeobj::select(entries, "vxe130:sramecc-")->arch == "vxe-generic");
  CHECK(vekemu::codeobj::select(entries, "vxd130") == nullptr);
  CHECK(vektest::filesContaining(dir, "vekcc-").empty());

  // The image exports the manifest and nothing of the kernel source.
  const auto list = runCommand({kVekcc, "--offload-arch=vxd120", "--vekcc-list-kernels", src});
  CHECK(list.out == "kernel hello_world hello_world shared=0 threads=1024\n");
}

TEST_CASE("code objects are cached privately and rebuilt when damaged", "[vekcc][genco][cache]") {
  // Not "cache": that folder is every vekcc test's XDG_CACHE_HOME, written while this one runs.
  const std::string dir = vektest::scratchDir("cache-damaged");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  const std::string src = dir + "/k.cpp";
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  // The cache folder arrives through env and the output name changes from call to call, so that
  // results can be compared; the verbose flag is what prints "cached in" on a hit.
  auto genco = [&](const std::string& out, const std::string& env) {
    return runCommand({"env", env, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120",
                       "--offload-arch=vxf-generic", src, "-o", out, "--genco", "-MD", "-MF", out + ".d"});
  };
  const std::string cacheDir = dir + "/xdg/vekcc";

  const auto first = genco(dir + "/a.code", xdg);
  REQUIRE(first.status == 0);
  CHECK(first.err.find("cached in") == std::string::npos);
  struct stat st;
  REQUIRE(stat(cacheDir.c_str(), &st) == 0);
  // The mask keeps just the permission bits: 0700 for the folder here and 0600 for the entry
  // below, so other users can neither list nor read what is stored.
  CHECK((st.st_mode & 0777) == 0700);
  const auto entries = vektest::filesContaining(cacheDir, ".code");
  // Two architectures in one command make one code object, hence one entry.
  REQUIRE(entries.size() == 1);
  const std::string entry = cacheDir + "/" + entries[0];
  REQUIRE(stat(entry.c_str(), &st) == 0);
  CHECK((st.st_mode & 0777) == 0600);

  const auto second = genco(dir + "/b.code", xdg);
  REQUIRE(second.status == 0);
  CHECK(second.err.find("cached in") != std::string::npos);
  CHECK(vektest::readBytes(dir + "/a.code") == vektest::readBytes(dir + "/b.code"));
  // The result comes from the build of a.code, yet the dependency file must name b.code as its
  // target. A stored copy handed out unchanged would name the wrong file.
  CHECK(vektest::readText(dir + "/b.code.d").rfind(dir + "/b.code:", 0) == 0);

  // A damaged entry is not used: rebuilt, and the entry is good again.
  vektest::writeBytes(entry, {'V', 'E', 'K', 'C', 'O', 'D', 'E', 0, 1, 0});
  // The entry is now ten bytes long, shorter than its own header, so it has to be recognised as
  // damaged before any of it is used.
  const auto third = genco(dir + "/c.code", xdg);
  REQUIRE(third.status == 0);
  CHECK(third.err.find("cached in") == std::string::npos);
  CHECK(vektest::readBytes(dir + "/c.code") == vektest::readBytes(dir + "/a.code"));
  CHECK((cachedCodeObject(entry) == vektest::readBytes(dir + "/a.code")));

  // Another source is another entry; other architectures too.
  vektest::writeBytes(
      src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 2));  // no closing brace
  // The kernel text ends in its closing brace without a newline, so leaving out one more byte
  // removes the brace. This text must miss the cache: a hit would make a broken source succeed.
  CHECK(genco(dir + "/d.code", xdg).status != 0);
  CHECK_FALSE(vektest::exists(dir + "/d.code"));
  // The complete source is put back, so the build below differs from the first in its architecture
  // and not in its text.
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  REQUIRE(runCommand({"env", xdg, kVekcc, "--offload-arch=vxd130", src, "-o", dir + "/e.code", "--genco"})
              .status == 0);
  // One entry belongs to the first pair of architectures and one to vxd130. The failed compile
  // stored nothing, and the rebuild after the damage reused its entry's name.
  CHECK(vektest::filesContaining(cacheDir, ".code").size() == 2);
  CHECK(vektest::filesContaining(cacheDir, "vekcc-").empty());

  const std::string other = dir + "/off";
  const auto off = runCommand({"env", "XDG_CACHE_HOME=" + other, "VEKCC_NO_CACHE=1", kVekcc,
                               "--offload-arch=vxd120", src, "-o", dir + "/f.code", "--genco"});
  CHECK(off.status == 0);
  // This run has a cache folder of its own, so any vekcc folder there could only come from this
  // run; with the cache off not even the empty folder is made.
  CHECK_FALSE(vektest::exists(other + "/vekcc"));
}

TEST_CASE("an altered cache entry is rebuilt, not served", "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-altered");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  const std::string src = dir + "/k.cpp";
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  auto genco = [&](const std::string& out) {
    return runCommand(
        {"env", xdg, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120", src, "-o", out, "--genco"});
  };
  REQUIRE(genco(dir + "/a.code").status == 0);
  const auto names = vektest::filesContaining(dir + "/xdg/vekcc", ".code");
  REQUIRE(names.size() == 1);
  const std::string entry = dir + "/xdg/vekcc/" + names[0];

  // Image bytes changed and the container's own digests made to match: a
  // valid code object, but not the one that was stored.
  auto bytes = vektest::readBytes(entry);
  // The code object is taken out without the 40-byte entry header, so that it can be parsed and
  // changed on its own.
  std::vector<uint8_t> file(bytes.begin() + 40, bytes.end());
  std::vector<vekemu::codeobj::Entry> entries;
  std::string why;
  REQUIRE(vekemu::codeobj::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  // One bit is flipped in the middle of the first image, so the size and layout of the container
  // stay as they were.
  file[entries[0].offset + entries[0].size / 2] ^= 0x20;
  REQUIRE(vekemu::codeobj::seal(&file));
  // The changed container must parse again. That makes the point of the test: the container's own
  // checks accept it, so only the entry's header can give the change away.
  REQUIRE(vekemu::codeobj::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  // The old header stays in front of the new bytes, so its digest still describes the object that
  // was stored first.
  std::copy(file.begin(), file.end(), bytes.begin() + 40);
  vektest::writeBytes(entry, bytes);

  const auto again = genco(dir + "/b.code");
  INFO(again.err);
  REQUIRE(again.status == 0);
  CHECK(again.err.find("cached in") == std::string::npos);
  // Bytes compared whole: a listing of 30000 of them would say nothing.
  CHECK((vektest::readBytes(dir + "/b.code") == vektest::readBytes(dir + "/a.code")));
  // The rebuild must also replace the altered entry; otherwise each later run would have to
  // compile again.
  CHECK((cachedCodeObject(entry) == vektest::readBytes(dir + "/a.code")));
}

TEST_CASE("the cache key covers the objects and libraries a code object links", "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-link-inputs");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  const std::string src = dir + "/k.cpp";
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  // Rebuilds name.o from a source that differs just in the value returned, so two versions have
  // the same symbol and the same path but other contents.
  auto object = [&](const std::string& name, int value) {
    const std::string lib = dir + "/" + name + ".cc";
    const std::string text =
        "extern \"C\" int link_input_value() { return " + std::to_string(value) + "; }\n";
    vektest::writeBytes(lib, std::vector<uint8_t>(text.begin(), text.end()));
    REQUIRE(runCommand({HOST_CXX, "-fPIC", "-c", lib, "-o", dir + "/" + name + ".o"}).status == 0);
  };
  auto genco = [&](const std::vector<std::string>& inputs, const std::string& out) {
    std::vector<std::string> cmd = {"env", xdg, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120", src};
    cmd.insert(cmd.end(), inputs.begin(), inputs.end());
    cmd.insert(cmd.end(), {"-o", out, "--genco"});
    return runCommand(cmd);
  };
  object("input", 1);
  REQUIRE(runCommand({"ar", "rcs", dir + "/libinput.a", dir + "/input.o"}).status == 0);
  struct Case {
    std::vector<std::string> inputs;
    std::string changes;  // the file rebuilt between the two builds
  };
  // The rows name the same code in three ways: as an object, as an archive and through -L with -l.
  // In the last one the command line never spells the file's path, so the key must follow the
  // library search.
  for (const Case& c : {Case{{dir + "/input.o"}, "object"}, Case{{dir + "/libinput.a"}, "archive"},
                        Case{{"-L" + dir, "-linput"}, "archive"}}) {
    INFO(c.inputs.back());
    // The row before left the object and the archive with value 2, so each row first puts both
    // back to value 1.
    object("input", 1);
    // ar updates an archive that exists, so it is removed first and made from nothing.
    REQUIRE(runCommand({"rm", "-f", dir + "/libinput.a"}).status == 0);
    REQUIRE(runCommand({"ar", "rcs", dir + "/libinput.a", dir + "/input.o"}).status == 0);
    const auto first = genco(c.inputs, dir + "/a.code");
    INFO(first.err);
    REQUIRE(first.status == 0);
    // An unchanged repeat has to hit. Without this, the miss at the end would prove nothing, as a
    // build that is never cached would pass as well.
    REQUIRE(genco(c.inputs, dir + "/b.code").err.find("cached in") != std::string::npos);
    object("input", 2);
    // The object row does not link the archive, so the archive is rebuilt only in the rows that
    // read it.
    if (c.changes == "archive") {
      REQUIRE(runCommand({"rm", "-f", dir + "/libinput.a"}).status == 0);
      REQUIRE(runCommand({"ar", "rcs", dir + "/libinput.a", dir + "/input.o"}).status == 0);
    }
    const auto changed = genco(c.inputs, dir + "/c.code");
    REQUIRE(changed.status == 0);
    // The command line and the kernel source are the same as before, so a hit here would hand out
    // code linked with the old value.
    CHECK(changed.err.find("cached in") == std::string::npos);
  }
}

TEST_CASE("the cache serves the same text from another folder unless it names its file",
          "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-paths");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  auto genco = [&](const std::string& src, const std::string& out) {
    return runCommand(
        {"env", xdg, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120", src, "-o", out, "--genco"});
  };
  const std::vector<uint8_t> plain(kFiveLines, kFiveLines + sizeof kFiveLines - 1);
  // The kernel stores sizeof(__FILE__), the length of the source's path plus one, so its code
  // depends on the folder it is compiled in.
  const std::string named =
      "#include \"vek/vek_runtime.h\"\n"
      "extern \"C\" __global__ void hello_world(float* a, float*) { a[0] = sizeof(__FILE__); }\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> text;
    bool hitInOtherFolder;
  };
  const Case cases[] = {{"plain source", plain, true},
                        {"source using __FILE__", std::vector<uint8_t>(named.begin(), named.end()), false}};
  int n = 0;
  for (const Case& c : cases) {
    INFO(c.what);
    // The folder names differ in length on purpose: a0 and bb0 make the paths one character apart,
    // so __FILE__ has another size in each. n goes up only in the second initialiser, so both
    // folders of a row share its number.
    const std::string a = dir + "/a" + std::to_string(n), b = dir + "/bb" + std::to_string(n++);
    REQUIRE(mkdir(a.c_str(), 0700) == 0);
    REQUIRE(mkdir(b.c_str(), 0700) == 0);
    vektest::writeBytes(a + "/k.cpp", c.text);
    vektest::writeBytes(b + "/k.cpp", c.text);
    const auto first = genco(a + "/k.cpp", a + "/k.code");
    REQUIRE(first.status == 0);
    CHECK(first.err.find("cached in") == std::string::npos);
    const auto second = genco(b + "/k.cpp", b + "/k.code");
    REQUIRE(second.status == 0);
    // Compares hit or miss with the row's expectation in both directions: the plain source must be
    // served although its path is new, and the one using __FILE__ must be built.
    CHECK((second.err.find("cached in") != std::string::npos) == c.hitInOtherFolder);
  }
}

TEST_CASE("the same text written into a fresh folder is a direct hit only when that folder cannot change it",
          "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-moved");
  auto write = [](const std::string& path, const std::string& text) {
    vektest::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  const std::string plain = kFiveLines;
  const std::string beside =
      "#include \"vek/vek_runtime.h\"\n#include \"beside.h\"\n"
      "extern \"C\" __global__ void scale(float* a) { a[threadIdx.x] *= BESIDE_SCALE; }\n";
  const std::string named =
      "#include \"vek/vek_runtime.h\"\n"
      "extern \"C\" __global__ void hello_world(float* a, float*) { a[0] = sizeof(__FILE__); }\n";
  // From cheapest to dearest: served without running a compiler, served after preprocessing,
  // compiled anew, and refused by the compiler because a header is missing.
  enum Expect { kMovedHit, kPreprocessedHit, kBuilt, kFails };
  struct Case {
    const char* what;
    std::string text;
    bool headerBesideFirst;     // the first folder also holds beside.h
    const char* extraInSecond;  // a file the second folder holds besides the source
    bool otherParent;
    bool depfile;
    Expect expect;
  };
  // Each row changes one thing against the first, which is the only one that may be served without
  // a compiler. A neighbouring file, another parent folder or a dependency file costs a
  // preprocessor run, but the stored code is still found.
  const Case cases[] = {
      {"alone in a fresh folder", plain, false, nullptr, false, false, kMovedHit},
      {"beside another file", plain, false, "notes.txt", false, false, kPreprocessedHit},
      {"under another parent folder", plain, false, nullptr, true, false, kPreprocessedHit},
      {"with a depfile, which names the folder", plain, false, nullptr, false, true, kPreprocessedHit},
      {"naming its file", named, false, nullptr, false, false, kBuilt},
      // The first build read a header beside its source; without it the
      // text does not compile, and a hit would hide that.
      {"first built beside the header it includes", beside, true, nullptr, false, false, kFails},
  };
  struct Folders {
    std::string xdg, first, second;
  };
  std::vector<Folders> folders;
  int n = 0;
  // All first folders are filled before anything is built, so a single wait below serves every
  // row.
  for (const Case& c : cases) {
    const std::string row = dir + "/" + std::to_string(n++);
    // Each row has a cache of its own, so a hit can come only from that row's first build.
    // Normally the two folders are siblings, one/src and one/src2; with otherParent the second
    // becomes two/other/src.
    Folders f{row + "/xdg", row + "/one/src", (c.otherParent ? row + "/two/other/src" : row + "/one/src2")};
    std::filesystem::create_directories(f.first);
    std::filesystem::create_directories(f.second);
    write(f.first + "/k.cpp", c.text);
    if (c.headerBesideFirst) write(f.first + "/beside.h", "#define BESIDE_SCALE 2\n");
    folders.push_back(f);
  }
  // What a build reads is only recorded once it has been left alone for a
  // moment (2 s covers file systems that keep whole seconds).
  usleep(2100 * 1000);
  for (size_t i = 0; i < folders.size(); ++i) {
    const Case& c = cases[i];
    const Folders& f = folders[i];
    INFO(c.what);
    auto genco = [&](const std::string& folder) {
      // The output is folder + ".code", which lies beside the folder and not in it, so the source
      // stays alone there unless the row adds a file.
      std::vector<std::string> cmd = {"env",
                                      "XDG_CACHE_HOME=" + f.xdg,
                                      kVekcc,
                                      "--vekcc-verbose",
                                      "--offload-arch=vxd120",
                                      folder + "/k.cpp",
                                      "-o",
                                      folder + ".code",
                                      "--genco"};
      if (c.depfile) cmd.push_back("-MD");
      return runCommand(cmd);
    };
    const auto first = genco(f.first);
    INFO(first.err);
    REQUIRE(first.status == 0);
    // The second source is written just before its build, without a wait, so the hit must work for
    // a file that is brand new.
    write(f.second + "/k.cpp", c.text);
    if (c.extraInSecond) write(f.second + "/" + c.extraInSecond, "");
    const auto second = genco(f.second);
    INFO(second.err);
    switch (c.expect) {
      case kMovedHit:
        REQUIRE(second.status == 0);
        CHECK(second.err.find("(direct, the same source in another folder, no compiler run)") !=
              std::string::npos);
        // The log prints each compiler command, so the absence of -E shows that not even the
        // preprocessor ran.
        CHECK(second.err.find(" -E ") == std::string::npos);
        CHECK((vektest::readBytes(f.second + ".code") == vektest::readBytes(f.first + ".code")));
        break;
      case kPreprocessedHit:
        REQUIRE(second.status == 0);
        CHECK(second.err.find("(preprocessed)") != std::string::npos);
        break;
      case kBuilt:
        // The paths end in src/k.cpp and src2/k.cpp, so sizeof(__FILE__) differs by one and the
        // first build's code would be wrong here.
        REQUIRE(second.status == 0);
        CHECK(second.err.find("cached in") == std::string::npos);
        break;
      case kFails:
        // The compile has to run and fail on the missing beside.h. Serving the first folder's code
        // would report success for a source that does not compile where it now is.
        CHECK(second.status != 0);
        CHECK(second.err.find("beside.h") != std::string::npos);
        CHECK(second.err.find("cached in") == std::string::npos);
        break;
    }
  }
}

TEST_CASE("a cache hit runs no compiler while the files the source included are unchanged",
          "[vekcc][genco][cache]") {
  const std::string dir = vektest::scratchDir("cache-direct");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  REQUIRE(mkdir((dir + "/inc").c_str(), 0700) == 0);
  const std::string header = dir + "/inc/direct.h";
  const std::string original = "#define DIRECT_SCALE 2\n";
  auto write = [](const std::string& path, const std::string& text) {
    vektest::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  write(header, original);
  const std::string src = dir + "/k.cpp";
  write(src,
        "#include \"vek/vek_runtime.h\"\n#include \"direct.h\"\n"
        "extern \"C\" __global__ void scale(float* a) { a[threadIdx.x] *= DIRECT_SCALE; }\n");
  const std::string out = dir + "/k.code", dep = dir + "/k.code.d";
  const std::string tmp = dir + "/tmp";
  REQUIRE(mkdir(tmp.c_str(), 0700) == 0);
  auto genco = [&] {
    return runCommand({"env", xdg, "TMPDIR=" + tmp, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120",
                       "-I" + dir + "/inc", src, "-o", out, "--genco", "-MD", "-MF", dep});
  };
  // What a build reads is only recorded once it has been left alone for a
  // moment (2 s covers file systems that keep whole seconds).
  usleep(2100 * 1000);
  const auto first = genco();
  INFO(first.err);
  REQUIRE(first.status == 0);
  CHECK(first.err.find("cached in") == std::string::npos);
  // The first output and its dependency text are kept as the reference that later hits must
  // reproduce exactly.
  const auto built = vektest::readBytes(out);
  const std::string depText = vektest::readText(dep);
  CHECK(depText.find("direct.h") != std::string::npos);

  // A direct hit: no compiler command at all, and the depfile written again.
  auto directHit = [&](const char* what) {
    INFO(what);
    // The dependency file is deleted before the run, so the text read below must have been written
    // by this hit and not left by an earlier one.
    REQUIRE(unlink(dep.c_str()) == 0);
    const auto hit = genco();
    INFO(hit.err);
    REQUIRE(hit.status == 0);
    CHECK(hit.err.find("(direct, no compiler run)") != std::string::npos);
    CHECK(hit.err.find(" -E ") == std::string::npos);
    // Compiler commands are printed as "vekcc: " and a path starting with a slash, so this catches
    // a run of any compiler, not just the preprocessor.
    CHECK(hit.err.find("vekcc: /") == std::string::npos);
    CHECK((vektest::readBytes(out) == built));
    CHECK(vektest::readText(dep) == depText);
  };
  directHit("unchanged");

  // A changed header is a miss whose code differs, of the same size or not;
  // its old text back (a new stamp, the same digest) hits directly again.
  for (const std::string edit : {"#define DIRECT_SCALE 3\n", "#define DIRECT_SCALE (1 + 3)\n"}) {
    INFO(edit);
    write(header, edit);
    const auto changed = genco();
    INFO(changed.err);
    REQUIRE(changed.status == 0);
    CHECK(changed.err.find("cached in") == std::string::npos);
    CHECK(changed.err.find(" -E ") != std::string::npos);
    // The output path is the same each time, so the file must now hold the code for the new scale
    // and no longer the reference bytes.
    CHECK_FALSE((vektest::readBytes(out) == built));
    write(header, original);
    directHit("header restored");
  }
  // All versions of the header share one manifest, as the source and the command line never
  // changed; the edits must not add more.
  CHECK(vektest::filesContaining(dir + "/xdg/vekcc", ".manifest").size() == 1);
  // Builds, preprocessed and direct hits alike leave nothing in TMPDIR.
  CHECK(filesUnder(tmp, "").empty());

  // With two -MF the compiler writes the last; a hit must write that one
  // again, and leave a file at the first name alone.
  const std::string stale = dir + "/stale.d";
  // The file gets a known text, so any write to the first -MF name shows up as a difference.
  write(stale, "stale\n");
  auto twoDepfiles = [&] {
    return runCommand({"env", xdg, "TMPDIR=" + tmp, kVekcc, "--vekcc-verbose", "--offload-arch=vxd120",
                       "-I" + dir + "/inc", src, "-o", out, "--genco", "-MD", "-MF", stale, "-MF", dep});
  };
  // The loop above has just rewritten the header, so the wait is needed again before a build can
  // record it for a direct hit.
  usleep(2100 * 1000);
  REQUIRE(unlink(dep.c_str()) == 0);
  const auto twoBuilt = twoDepfiles();
  INFO(twoBuilt.err);
  REQUIRE(twoBuilt.status == 0);
  CHECK(vektest::readText(dep).find("direct.h") != std::string::npos);
  CHECK(vektest::readText(stale) == "stale\n");
  // Removed once more, so that the hit has to write the file itself; the build before had already
  // left a good one.
  REQUIRE(unlink(dep.c_str()) == 0);
  const auto twoHit = twoDepfiles();
  INFO(twoHit.err);
  REQUIRE(twoHit.status == 0);
  CHECK(twoHit.err.find("(direct, no compiler run)") != std::string::npos);
  CHECK(vektest::readText(dep).find("direct.h") != std::string::npos);
  CHECK(vektest::readText(stale) == "stale\n");
}

TEST_CASE("a missing host compiler or output folder is reported", "[vekcc]") {
  const std::string dir = vektest::scratchDir("missing");
  // The program does not exist, so vekcc must report the failed start by name and clear what it
  // had prepared beside the output.
  const auto noCompiler = runCommand({"env", "VEKCC_CXX=/nonexistent/c++", kVekcc, "--offload-arch=vxd120",
                                      "-c", kData + "/plain.cc", "-o", dir + "/p.o"});
  CHECK(noCompiler.status != 0);
  CHECK(noCompiler.err.find("cannot run '/nonexistent/c++'") != std::string::npos);
  CHECK_FALSE(vektest::exists(dir + "/p.o"));
  CHECK(vektest::filesContaining(dir, "vekcc").empty());

  const auto noDir = runCommand(
      {kVekcc, "--offload-arch=vxd120", "-c", kData + "/plain.cc", "-o", dir + "/no/such/dir/p.o"});
  CHECK(noDir.status != 0);
  CHECK(noDir.err.find("no/such/dir/p.o") != std::string::npos);

  // Both names are valid sources and no output is given, so the refusal is about their number
  // alone.
  const auto twoSources = runCommand({kVekcc, "--offload-arch=vxd120", "-c", kData + "/plain.cc", kForms});
  CHECK(twoSources.status != 0);
  CHECK(twoSources.err.find("one source file") != std::string::npos);
}

TEST_CASE("an interrupted vekcc leaves nothing of its own or of its compilers behind", "[vekcc]") {
  struct Case {
    int sig;
    const char* name;
    const char* sleep;  // the compiler's helper, told apart by its duration
  };
  // Each signal has its own sleep duration, so searching the process list finds the helper of this
  // row and not one left by another.
  for (const Case& c : {Case{SIGINT, "SIGINT", "30.0117"}, Case{SIGTERM, "SIGTERM", "30.0118"},
                        Case{SIGHUP, "SIGHUP", "30.0119"}}) {
    INFO(c.name);
    const std::string dir = vektest::scratchDir(std::string("interrupted-") + c.name);
    const std::string tmp = dir + "/tmp";
    REQUIRE(mkdir(tmp.c_str(), 0700) == 0);
    const std::string out = dir + "/slow.o";
    const std::string helper = std::string("sleep ") + c.sleep;
    vekproc::Command command;
    // The slow compiler is a script run by sh, so VEKCC_CXX holds a command with an argument here.
    // The script gets the real compiler and the sleep time through the environment.
    command.argv = {kVekcc, "--offload-arch=vxd120", "-c", kData + "/plain.cc", "-o", out};
    command.env = {{"VEKCC_CXX", "sh " + kData + "/slow_cxx.sh"},
                   {"SLOW_CXX_REAL", HOST_CXX},
                   {"SLOW_CXX_SECONDS", c.sleep},
                   {"TMPDIR", tmp}};
    command.out = vekproc::Sink::discard();
    command.err = vekproc::Sink::discard();
    vekproc::Child child(command);
    REQUIRE(child.started());
    // Wait (bounded) until the real compile is under way: the output's
    // temporary, the compiler's own temporary and its helper exist.
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      // All three signs are needed. A signal sent earlier could arrive before there was anything
      // to clean up, and the checks below would pass without testing it.
      started = !vektest::filesContaining(dir, "vekcc-").empty() && !filesUnder(tmp, "slow_cxx.").empty() &&
                vektest::processRunning(helper);
      if (!started) usleep(10000);
    }
    REQUIRE(started);
    kill(child.pid(), c.sig);
    const vekproc::Result ended = child.wait();
    // vekcc must end by the signal itself and not by an ordinary exit code, so that the shell or
    // build tool that started it can see the interruption.
    CHECK(ended.signal == c.sig);
    CHECK(filesUnder(tmp, "").empty());
    CHECK(vektest::filesContaining(dir, "vekcc-").empty());
    CHECK_FALSE(vektest::exists(out));
    // The compiler and the helper it started end with vekcc.
    bool helperGone = false;
    // The pauses add up to 10 s against the helper's 30 s sleep, so a helper that was left running
    // is not mistaken for one that was stopped.
    for (int i = 0; i < 1000 && !helperGone; ++i) {
      helperGone = !vektest::processRunning(helper);
      if (!helperGone) usleep(10000);
    }
    CHECK(helperGone);
  }
}

TEST_CASE("an output that is an input, or a setting that does not parse, is refused before anything runs",
          "[vekcc]") {
  const std::string dir = vektest::scratchDir("refusals");
  const std::string src = dir + "/src.cpp";
  const auto original = vektest::readBytes(kForms);
  vektest::writeBytes(src, original);
  const std::string inc = "-I" VEKCC_TEST_SOURCE_DIR;
  // The hard link and the symbolic link give src.cpp other names. Comparing paths as text would
  // not notice them; the refusal has to compare the files themselves.
  REQUIRE(link(src.c_str(), (dir + "/hard.cpp").c_str()) == 0);
  REQUIRE(symlink("src.cpp", (dir + "/sym.cpp").c_str()) == 0);
  REQUIRE(mkdir((dir + "/sub").c_str(), 0700) == 0);
  // pre.h and lib.o hold one byte each, so a later size other than 1 shows that a run wrote to
  // them.
  vektest::writeBytes(dir + "/sub/pre.h", {'\n'});
  vektest::writeBytes(dir + "/lib.o", {'o'});
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;  // after vekcc --offload-arch=vxd120
    std::string why;
  };
  const std::string same = "' is the same file as the input '";
  // The first group aims an output at an input through each route: the same name, a detour by
  // sub/.., links, the -MF file, the launcher form, an -include header and a linked object. The
  // second group gives each variable a value that does not parse.
  const Case cases[] = {
      {{}, {"-c", "src.cpp", "-o", "src.cpp", inc}, "the output 'src.cpp" + same + "src.cpp'"},
      {{}, {"src.cpp", "-o", "src.cpp", "--genco", inc}, "the output 'src.cpp" + same + "src.cpp'"},
      {{}, {"-c", "src.cpp", "-o", "sub/../src.cpp", inc}, "the output 'sub/../src.cpp" + same + "src.cpp'"},
      {{},
       {"-c", "src.cpp", "-o", dir + "/hard.cpp", inc},
       "the output '" + dir + "/hard.cpp" + same + "src.cpp'"},
      {{}, {"hard.cpp", "-o", "sym.cpp", "--genco", inc}, "the output 'sym.cpp" + same + "hard.cpp'"},
      {{},
       {"-c", "src.cpp", "-o", "a.o", "-MD", "-MF", "hard.cpp", inc},
       "the output 'hard.cpp" + same + "src.cpp'"},
      {{},
       {"--", HOST_CXX, "-c", "src.cpp", "-o", "src.cpp", inc},
       "the output 'src.cpp" + same + "src.cpp'"},
      {{},
       {"-c", "src.cpp", "-include", "sub/pre.h", "-o", "sub/pre.h", inc},
       "the output 'sub/pre.h" + same + "sub/pre.h'"},
      {{}, {"src.cpp", "lib.o", "-o", "./lib.o", "--genco", inc}, "the output './lib.o" + same + "lib.o'"},
      {{"VEKCC_FIBERS=2"},
       {"-c", "src.cpp", "-o", "a.o", inc},
       "VEKCC_FIBERS='2' is not a value vekcc understands: use 0 or 1"},
      {{"VEKCC_FIBERS=yes"},
       {"src.cpp", "-o", "a.code", "--genco", inc},
       "VEKCC_FIBERS='yes' is not a value vekcc understands: use 0 or 1"},
      {{"VEKCC_NO_CACHE=yes"},
       {"src.cpp", "-o", "a.code", "--genco", inc},
       "VEKCC_NO_CACHE='yes' is not a value vekcc understands: use 0 or 1"},
      {{"VEKCC_BLOCK_PASS_REPORT=on"},
       {"-c", "src.cpp", "-o", "a.o", inc},
       "VEKCC_BLOCK_PASS_REPORT='on' is not a value vekcc understands: use 0 or 1"},
      {{"VEKCC_BLOCK_PASS_DUMP=3"},
       {"-c", "src.cpp", "-o", "a.o", inc},
       "VEKCC_BLOCK_PASS_DUMP='3' is not a value vekcc understands: use 0 or 1 or 2"},
      {{"VEKCC_CXX= "}, {"-c", "src.cpp", "-o", "a.o", inc}, "VEKCC_CXX=' ' names no compiler"},
  };
  for (const Case& c : cases) {
    // env -C makes the scratch folder the working folder, so the relative names in the rows
    // resolve there and the messages can be compared word for word.
    std::vector<std::string> cmd = {"env", "-C", dir};
    cmd.insert(cmd.end(), c.env.begin(), c.env.end());
    cmd.insert(cmd.end(), {kVekcc, "--vekcc-verbose", "--offload-arch=vxd120"});
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());
    const auto r = runCommand(cmd);
    INFO(c.why);
    INFO(r.err);
    CHECK(r.status == 1);
    CHECK(r.err.find("vekcc: error: " + c.why) != std::string::npos);
    // Refused before anything ran: no compiler command was printed.
    CHECK(r.err.find("vekcc: /") == std::string::npos);
    // The inputs are checked after each row, since later rows reuse them and a damaged source
    // would make those fail for another reason.
    CHECK((vektest::readBytes(src) == original));
    CHECK(vektest::readBytes(dir + "/sub/pre.h").size() == 1);
    CHECK(vektest::readBytes(dir + "/lib.o").size() == 1);
    CHECK_FALSE(vektest::exists(dir + "/a.o"));
    CHECK_FALSE(vektest::exists(dir + "/a.code"));
    CHECK(vektest::filesContaining(dir, "vekcc").empty());
  }
  // The same settings spelled as vekcc reads them are accepted.
  const auto ok =
      runCommand({"env", "-C", dir, "VEKCC_FIBERS=0", "VEKCC_NO_CACHE=1", "VEKCC_BLOCK_PASS_DUMP=", kVekcc,
                  "--offload-arch=vxd120", "-c", "src.cpp", "-o", "a.o", inc});
  INFO(ok.err);
  CHECK(ok.status == 0);
  CHECK(vektest::exists(dir + "/a.o"));
}

TEST_CASE("the block pass is loaded into its clang only, and its mode is part of the cache key",
          "[vekcc][genco][cache]") {
  const std::string device = DEVICE_CXX;
  if (device.empty()) SKIP("vekcc was built without the block pass");
  const std::string dir = vektest::scratchDir("cache-fibers");
  const std::string xdg = "XDG_CACHE_HOME=" + dir + "/xdg";
  const std::string src = dir + "/k.cpp";
  vektest::writeBytes(src, std::vector<uint8_t>(kFiveLines, kFiveLines + sizeof kFiveLines - 1));
  // Variables go before the program and extra flags after it, so the same request can be made
  // either way while the source, the cache and the rest of the command stay equal.
  auto genco = [&](const std::vector<std::string>& env, const std::vector<std::string>& extra,
                   const std::string& out) {
    std::vector<std::string> cmd = {"env", xdg};
    cmd.insert(cmd.end(), env.begin(), env.end());
    cmd.insert(cmd.end(),
               {kVekcc, "--vekcc-verbose", "--offload-arch=vxd120", src, "-o", dir + "/" + out, "--genco"});
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    return runCommand(cmd);
  };
  const auto blocks = genco({}, {}, "a.code");
  INFO(blocks.err);
  REQUIRE(blocks.status == 0);
  // The log must show the device compiler being run with the plugin, and the remark shows that the
  // pass turned this kernel into a block function.
  CHECK(blocks.err.find(device + " ") != std::string::npos);
  CHECK(blocks.err.find("-fpass-plugin=") != std::string::npos);
  CHECK(blocks.err.find("remark: kernel hello_world: block function") != std::string::npos);

  // Fibers are another build: not served from the block build's entry; the
  // flag and the variable are the same request.
  const auto flag = genco({}, {"--vekcc-fibers"}, "b.code");
  INFO(flag.err);
  REQUIRE(flag.status == 0);
  CHECK(flag.err.find("cached in") == std::string::npos);
  CHECK(flag.err.find("remark: kernel hello_world: fibers: VEKCC_FIBERS=1 when compiled") !=
        std::string::npos);
  // The variable asks for what the flag built, so it must be served from the flag's entry, which
  // is possible only if both lead to the same key.
  const auto variable = genco({"VEKCC_FIBERS=1"}, {}, "c.code");
  CHECK(variable.err.find("cached in") != std::string::npos);
  CHECK(vektest::readBytes(dir + "/b.code") == vektest::readBytes(dir + "/c.code"));
  // The block build's entry must still be there after the fibers build: the two modes have
  // separate entries and do not overwrite each other.
  CHECK(genco({}, {}, "d.code").err.find("cached in") != std::string::npos);

  // Another compiler chosen with VEKCC_CXX gets no plugin: the host's, or
  // g++ when the host's is a clang (a build by clang, the device compiler).
  const std::string other = std::string(HOST_CXX).find("clang") == std::string::npos ? HOST_CXX : "g++";
  // The source and the cache are the same as before. Besides the plugin, the macro
  // __VEK_BLOCK_PASS__ must be missing too, since the code is compiled without the pass here.
  const auto host = genco({"VEKCC_CXX=" + other}, {}, "e.code");
  INFO(host.err);
  REQUIRE(host.status == 0);
  CHECK(host.err.find("-fpass-plugin=") == std::string::npos);
  CHECK(host.err.find("-D__VEK_BLOCK_PASS__") == std::string::npos);
}
