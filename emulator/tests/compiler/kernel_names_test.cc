// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels and device variables may be named after anything vekcc's
// generated code spells out: that code must not capture or shadow them.
#include <catch2/catch_test_macros.hpp>
#include <cctype>
#include <set>
#include <string>

#include "test_util.h"

using vektest::runCommand;

namespace {

const std::string kVekcc = VEKCC_PATH;

// A source with every form of kernel and a device variable, so the
// generated text has all it can have.
const char kProbe[] =
    "#include \"vek/vek_runtime.h\"\n"
    "extern \"C\" __global__ void probe_c(int* p) { p[threadIdx.x] = 1; }\n"
    "namespace probe { __global__ void scoped(float* p, int n) { if (n) p[0] = 1; } }\n"
    "template <typename T> __global__ void probe_t(T* p) { p[0] = T(); }\n"
    "template __global__ void probe_t<int>(int*);\n"
    "__global__ void probe_shared(int* p) { __shared__ int s[4]; s[threadIdx.x % 4] = 1; p[0] = s[0]; }\n"
    "__device__ int probe_var;\n";

// Words the scan below must not report as names. A keyword missing here would be written out as a
// kernel's name and break the sources the test builds, so extend the set when the generator starts
// to use another one. The last two entries are no keywords but directive words, which the scan
// meets as bare words once it has stepped over the `#`.
const std::set<std::string> kKeywords = {"alignas",
                                         "alignof",
                                         "asm",
                                         "auto",
                                         "bool",
                                         "break",
                                         "case",
                                         "catch",
                                         "char",
                                         "char16_t",
                                         "char32_t",
                                         "class",
                                         "const",
                                         "const_cast",
                                         "constexpr",
                                         "continue",
                                         "decltype",
                                         "default",
                                         "delete",
                                         "do",
                                         "double",
                                         "dynamic_cast",
                                         "else",
                                         "enum",
                                         "explicit",
                                         "export",
                                         "extern",
                                         "false",
                                         "float",
                                         "for",
                                         "friend",
                                         "goto",
                                         "if",
                                         "inline",
                                         "int",
                                         "long",
                                         "mutable",
                                         "namespace",
                                         "new",
                                         "noexcept",
                                         "nullptr",
                                         "operator",
                                         "private",
                                         "protected",
                                         "public",
                                         "register",
                                         "reinterpret_cast",
                                         "return",
                                         "short",
                                         "signed",
                                         "sizeof",
                                         "static",
                                         "static_assert",
                                         "static_cast",
                                         "struct",
                                         "switch",
                                         "template",
                                         "this",
                                         "thread_local",
                                         "throw",
                                         "true",
                                         "try",
                                         "typedef",
                                         "typeid",
                                         "typename",
                                         "union",
                                         "unsigned",
                                         "using",
                                         "virtual",
                                         "void",
                                         "volatile",
                                         "wchar_t",
                                         "while",
                                         "line",
                                         "include"};

// The identifiers of generated text (after its first line, the include of
// the source) that a user could also declare at namespace scope.
std::set<std::string> userNamesIn(const std::string& unit) {
  std::set<std::string> out;
  // The text must hold at least one newline: without it find() gives npos and substr() throws.
  const std::string text = unit.substr(unit.find('\n'));
  // There is no increment in the header, so every branch has to move `i` forward itself or the
  // scan never ends.
  for (size_t i = 0; i < text.size();) {
    // Held as unsigned char because the <cctype> functions are undefined for negative values,
    // which a plain char can have.
    const unsigned char c = text[i];
    // A backslash takes the next character with it, so an escaped quote does not end the literal.
    // The step after the loop passes the closing quote.
    if (c == '"') {  // string literals name no entity
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    // A comment on a last line without a newline sets `i` to npos, which is past the size and ends
    // the scan.
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      continue;
    }
    // A number is consumed together with its letters; otherwise the `u` of 1024u would be
    // collected as a name.
    if (!std::isalpha(c) && c != '_') {
      // Numbers with suffixes (1024u) are no names.
      if (std::isdigit(c))
        while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
      else
        ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    const std::string id = text.substr(i, end - i);
    i = end;
    // Only the start of the identifier counts: `__x` and `_X` are skipped, while `_x` and a lone
    // `_` are kept as names to try.
    const bool reserved =
        id.size() > 1 && id[0] == '_' && (id[1] == '_' || std::isupper(static_cast<unsigned char>(id[1])));
    // The runtime's macros (VEK_...) and the standard library's namespace
    // cannot name a kernel.
    if (reserved || kKeywords.count(id) || id.rfind("VEK_", 0) == 0 || id == "std") continue;
    out.insert(id);
  }
  return out;
}

// Compiles without keeping the generated text, since the callers need only the exit status and the
// error output. `genco` chooses between a code object and an ordinary object file.
vektest::Result compile(const std::string& src, const std::string& out, bool genco) {
  std::vector<std::string> cmd = {kVekcc, "--offload-arch=vxd120", src, "-o", out};
  cmd.push_back(genco ? "--genco" : "-c");
  return runCommand(cmd);
}

}  // namespace

// Works in two rounds. The first compiles the probe and collects the identifiers vekcc put into
// its generated code; the second writes sources whose own kernels and variables carry those names
// and compiles them. New names in the generator are thus covered without a change here, as long as
// the probe makes it emit them.
TEST_CASE("a kernel or variable may be named after any name in the generated code", "[vekcc][names]") {
  const std::string dir = vektest::scratchDir("kernel-names");
  const std::string probe = dir + "/probe.cc";
  // The array ends with a NUL that must not reach the source file, hence the - 1.
  vektest::writeBytes(probe, std::vector<uint8_t>(kProbe, kProbe + sizeof kProbe - 1));
  // These two are tried whether or not the generated code contains them.
  std::set<std::string> names = {"a", "A"};
  // Both modes are scanned and their names merged in one set, so a name that occurs in only one of
  // them is still tried in both.
  for (const bool genco : {false, true}) {
    const std::string out = dir + (genco ? "/probe.code" : "/probe.o");
    const auto r = runCommand(
        {kVekcc, "--offload-arch=vxd120", "--vekcc-save-temps", probe, "-o", out, genco ? "--genco" : "-c"});
    INFO(r.err);
    REQUIRE(r.status == 0);
    // With --vekcc-save-temps the generated unit is found next to the output, for example as
    // probe.o.vekcc.cpp.
    for (const auto& n : userNamesIn(vektest::readText(out + ".vekcc.cpp"))) names.insert(n);
  }
  // What the generated code uses besides the probe's own names.
  for (const char* own : {"probe_c", "probe", "scoped", "probe_t", "probe_shared", "probe_var"})
    names.erase(own);
  INFO("names: " << [&] {
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
  }());
  // Must hold for the sources below too: both declare `handle` by hand, and a collected `handle`
  // would then be declared twice in plain.cc, as a function and as a variable.
  CHECK(names.count("handle") == 0);  // the registration's own state has a reserved name

  // One source of plain kernels, one of templates and variables: a name
  // cannot be a kernel and a template at once.
  std::string plain = "#include \"vek/vek_runtime.h\"\n";
  std::string templates = "#include \"vek/vek_runtime.h\"\n";
  for (const auto& n : names) {
    plain += "__global__ void " + n + "(int* p) { p[threadIdx.x] = 1; }\n";
    // For the name `a` this gives the template a, its instantiation a<int>, the variable v::a and
    // the variable a_var. The variable of the same name sits in a namespace because a template
    // cannot share its name with a variable in one scope. The explicit instantiation is needed to
    // have a kernel emitted at all, as nothing here calls the template.
    templates += "template <typename T> __global__ void " + n + "(T* p) { p[0] = T(); }\n" +
                 "template __global__ void " + n + "<int>(int*);\n" + "namespace v { __device__ int " + n +
                 "; }\n" + "__device__ int " + n + "_var;\n";
  }
  // `handle` is a kernel in one source and a variable in the other, so it is tried in both roles
  // without clashing.
  templates += "extern \"C\" __global__ void handle(int* p) { p[0] = 2; }\n";
  plain += "__device__ int handle;\n";
  for (const auto& [file, text] :
       {std::pair<std::string, std::string>{"plain.cc", plain}, {"templates.cc", templates}}) {
    const std::string src = dir + "/" + file;
    vektest::writeBytes(src, std::vector<uint8_t>(text.begin(), text.end()));
    // The suffix is added to the full source name, so the four runs write four different outputs,
    // such as plain.cc.code and plain.cc.o.
    for (const bool genco : {false, true}) {
      const auto r = compile(src, src + (genco ? ".code" : ".o"), genco);
      INFO(file << (genco ? " --genco" : " -c") << ": " << r.err);
      // CHECK lets the remaining combinations run after a failure, and the INFO above shows which
      // source and mode failed along with the compiler's message.
      CHECK(r.status == 0);
    }
  }
}
