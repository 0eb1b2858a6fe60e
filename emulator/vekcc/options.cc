// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arch.h"
#include "cache_limit.h"
#include "process.h"
#include "toolchain.h"

#ifndef VEKCC_DEFAULT_CXX
// Used here only for the help text; a build may define it, and VEKCC_VERSION below, to other
// strings.
#define VEKCC_DEFAULT_CXX "c++"
#endif
#ifndef VEKCC_VERSION
#define VEKCC_VERSION "1.0.0"
#endif

namespace vekcc {

// The text is a printf format: its two %s take the default compiler and the architecture list in
// that order, and a literal percent sign would have to be doubled. It goes to standard output,
// both for --help and when vekcc is run without arguments.
void usage() {
  std::printf(
      "usage: vekcc --offload-arch=ARCH [--offload-arch=ARCH ...] [compiler flags] -c SOURCE -o OBJECT\n"
      "       vekcc --offload-arch=ARCH [...] SOURCE -o FILE.code --genco\n"
      "       vekcc --offload-arch=ARCH [...] -- HOST-COMPILER ARGS...   (compiler launcher)\n"
      "options:\n"
      "  --offload-arch=NAME[:feature+|-...]  target architecture or generic family (repeatable)\n"
      "  --genco                 write a code object file with one image per architecture\n"
      "  --vekcc-list-kernels    print the kernels and device variables found, compile nothing\n"
      "  --vekcc-save-temps      keep the generated source next to the output (OUTPUT.vekcc.cpp)\n"
      "  --vekcc-verbose         print the commands vekcc runs\n"
      "  --vekcc-host-launcher=W run W before the host compiler (repeatable, e.g. ccache)\n"
      "  --vekcc-fibers          run every kernel on fibers (no block functions), as VEKCC_FIBERS=1\n"
      "  --vekcc-no-check        compile device code without its memory, trap, division and\n"
      "                          stack checks, as VEKCC_CHECK=0\n"
      "  --vekcc-cache-stats     show the code object cache: folder, size, limit, hits and misses\n"
      "  --vekcc-cache-clear     empty the code object cache\n"
      "environment: VEKCC_CXX host compiler (default %s)\n"
      "             VEKCC_FIBERS=1 as --vekcc-fibers\n"
      "             VEKCC_CHECK=0 as --vekcc-no-check (1, the default: checks)\n"
      "             VEKCC_NO_CACHE=1 no code object cache ($XDG_CACHE_HOME/vekcc)\n"
      "             VEKCC_CACHE_SIZE=N[K|M|G] the cache's limit (default 1G; 0: none); the least\n"
      "             recently used files go first\n"
      "             VEKCC_BLOCK_PASS_REPORT=1, VEKCC_BLOCK_PASS_DUMP=1|2 for the block pass's developers\n"
      "             (each 0 or 1 unless said; any other value is an error)\n"
      "             TMPDIR where vekcc's private temporary folder goes (default /tmp)\n"
      "architectures: %s\n",
      VEKCC_DEFAULT_CXX, vekemu::knownArchList().c_str());
}

namespace {

// vekcc's settings and the values each takes; unset and empty mean the
// default. The last two become the block pass's remarks and options.
struct Setting {
  // `values` serves both to check a setting and to list the choices in the error message, where
  // `meaning` is quoted as well.
  const char* name;
  std::vector<const char*> values;
  const char* meaning;
};
// Settings with a fixed set of values only; the cache size, TMPDIR and VEKCC_CXX take free text
// and are handled one by one in readSettings. An entry here only gets its value checked:
// readSettings must also store it in the options.
const Setting kSettings[] = {
    {"VEKCC_FIBERS", {"0", "1"}, "1: every kernel on fibers"},
    {"VEKCC_CHECK", {"0", "1"}, "0: no checks compiled into device code"},
    {"VEKCC_NO_CACHE", {"0", "1"}, "1: no code object cache"},
    {"VEKCC_BLOCK_PASS_REPORT", {"0", "1"}, "1: the block pass reports its choice per kernel"},
    {"VEKCC_BLOCK_PASS_DUMP",
     {"0", "1", "2"},
     "1: print a block function that does not verify, 2: every kernel the pass rewrites"},
};

// Folds unset and empty into null, so callers have one test for "use the default".
const char* value(const Environment& env, const char* name) {
  const char* v = env(name);
  return v && *v ? v : nullptr;
}

// The environment's settings into `o`. One that does not parse would
// otherwise be read as its default.
int readSettings(const Environment& env, Options* o) {
  // Checks every setting before storing one. The tests after this loop can then look for the
  // non-default value alone, since whatever else is set is known to be a valid default.
  for (const Setting& s : kSettings) {
    const char* v = value(env, s.name);
    if (!v) continue;
    bool known = false;
    // Built up for the message, for example "0 or 1 or 2".
    std::string list;
    for (const char* ok : s.values) {
      known = known || std::strcmp(v, ok) == 0;
      list += std::string(list.empty() ? "" : " or ") + ok;
    }
    if (!known)
      return fail(std::string(s.name) + "='" + v + "' is not a value vekcc understands: use " + list + " (" +
                  s.meaning + ") or leave it unset");
  }
  auto is = [&](const char* name, const char* want) {
    const char* v = value(env, name);
    return v && std::strcmp(v, want) == 0;
  };
  o->fibers = is("VEKCC_FIBERS", "1");
  o->unchecked = is("VEKCC_CHECK", "0");
  o->noCache = is("VEKCC_NO_CACHE", "1");
  o->passReport = is("VEKCC_BLOCK_PASS_REPORT", "1");
  // Unset, empty and "0" all end up as 0, no dump.
  o->passDump = is("VEKCC_BLOCK_PASS_DUMP", "1") ? 1 : is("VEKCC_BLOCK_PASS_DUMP", "2") ? 2 : 0;
  // Parsed straight into the options; when the setting is unset, cacheLimit keeps the value it
  // already had.
  if (const char* size = value(env, kCacheLimitSetting); size && !parseCacheSize(size, &o->cacheLimit))
    return fail(std::string(kCacheLimitSetting) + "='" + size +
                "' is not a size vekcc understands: use a whole number of bytes with an optional K, M or G "
                "(0: no limit) or leave it unset for 1G");
  if (const char* tmp = value(env, "TMPDIR")) o->tempBase = tmp;
  if (const char* cxx = value(env, "VEKCC_CXX")) {
    o->chosenCompiler = splitWords(cxx);
    // The setting is not empty here, but splitting can still leave no word, as with blanks only.
    if (o->chosenCompiler.empty())
      return fail(std::string("VEKCC_CXX='") + cxx + "' names no compiler: give a command or leave it unset");
  }
  return -1;
}

}  // namespace

// Returns -1 to go on, or an exit status of 0 or more at which the caller must stop. The
// environment is read first because it assigns the flags outright, while the command line only
// turns them on: --vekcc-no-check wins over VEKCC_CHECK=1, and no option undoes VEKCC_FIBERS=1.
int parseOptions(int argc, char** argv, const Environment& env, Options* o) {
  if (int rc = readSettings(env, o); rc >= 0) return rc;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o->launcher = true;
      // The first word finds `compiler` empty and goes there; the rest join `args`, behind
      // anything unrecognised before the "--". Nothing after it is read as a vekcc option, so a
      // --genco there is just an argument.
      for (int j = i + 1; j < argc; ++j) (o->compiler.empty() ? o->compiler : o->args).push_back(argv[j]);
      if (o->compiler.empty()) return fail("'--' must be followed by the host compiler command");
      break;
    }
    if (a.rfind("--offload-arch=", 0) == 0 || a == "--offload-arch") {
      std::string v;
      if (a == "--offload-arch") {
        if (i + 1 >= argc) return fail("--offload-arch needs an architecture name");
        // Takes the next word whatever it looks like and steps over it, so the loop does not see
        // it again.
        v = argv[++i];
      } else {
        v = a.substr(std::strlen("--offload-arch="));
      }
      // A comma list is accepted too, as some drivers do.
      size_t start = 0;
      // The <= lets an empty name through to the checks: "a," is split into "a" and "", and an
      // empty value gives one empty name, rather than either being dropped silently.
      while (start <= v.size()) {
        const size_t comma = v.find(',', start);
        const std::string name =
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!vekemu::isKnownArch(name) && !vekemu::isGenericFamily(name))
          return fail("unknown architecture '" + name +
                      "' in --offload-arch; known architectures: " + vekemu::knownArchList());
        std::string why;
        if (!vekemu::archFeaturesValid(name, &why)) return fail(why + " in --offload-arch");
        // Kept in command-line order with the feature suffix still attached; a name given twice is
        // stored twice here.
        o->archs.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a.rfind("--vekcc-host-launcher=", 0) == 0) {
      o->hostLauncher.push_back(a.substr(std::strlen("--vekcc-host-launcher=")));
    } else if (a == "--genco") {
      o->genco = true;
    } else if (a == "--vekcc-list-kernels") {
      o->listKernels = true;
    } else if (a == "--vekcc-save-temps") {
      o->saveTemps = true;
    } else if (a == "--vekcc-cache-stats") {
      o->cacheStats = true;
    } else if (a == "--vekcc-cache-clear") {
      o->cacheClear = true;
    } else if (a == "--vekcc-verbose") {
      o->verbose = true;
      // Verbose implies the block pass report, even with VEKCC_BLOCK_PASS_REPORT=0, because the
      // environment has been read by now.
      o->passReport = true;
    } else if (a == "--vekcc-fibers") {
      o->fibers = true;
    } else if (a == "--vekcc-no-check") {
      o->unchecked = true;
    } else if (a == "--help" || a == "-help") {
      usage();
      return 0;
    } else if (a == "--version") {
      std::printf("vekcc %s (vek emulated platform)\n", VEKCC_VERSION);
      return 0;
    } else {
      // Everything else belongs to the host compiler. Unknown options are not refused here, so a
      // misspelt vekcc option ends up in this list.
      o->args.push_back(a);
    }
  }
  return -1;
}

namespace {

// Options whose value is a separate word. One missing from this list would have its value taken
// for a source or a link input: "-I inc" would make "inc" a source. The match is exact, so the
// joined form "-Iinc" is not found here and passes as a single flag.
bool takesValue(const std::string& a) {
  static const char* const opts[] = {"-o",
                                     "-I",
                                     "-D",
                                     "-U",
                                     "-include",
                                     "-imacros",
                                     "-isystem",
                                     "-iquote",
                                     "-idirafter",
                                     "-iprefix",
                                     "-iwithprefix",
                                     "-iwithprefixbefore",
                                     "-isysroot",
                                     "--sysroot",
                                     "-x",
                                     "-MF",
                                     "-MT",
                                     "-MQ",
                                     "-Xlinker",
                                     "-Xpreprocessor",
                                     "-Xassembler",
                                     "-L",
                                     "-l",
                                     "-T",
                                     "-u",
                                     "-z",
                                     "-aux-info",
                                     "-imultilib",
                                     "-e",
                                     "--param",
                                     "-B"};
  for (const char* o : opts)
    if (a == o) return true;
  return false;
}

// Goes by name alone and does not look at the file. The ".so." test catches versioned libraries
// such as libz.so.1, which end in none of the suffixes.
bool isLinkInput(const std::string& a) {
  auto ends = [&](const char* s) {
    // The size test must come first: for a name shorter than the suffix, a.size() - n would wrap
    // around.
    const size_t n = std::strlen(s);
    return a.size() >= n && a.compare(a.size() - n, n, s) == 0;
  };
  return ends(".o") || ends(".a") || ends(".so") || ends(".lo") || a.find(".so.") != std::string::npos;
}

}  // namespace

// Sorts the host compiler's words in one pass. The branches run from special to general, so their
// order matters: -MF, -l and the like must be caught before takesValue and before the catch-all
// for a leading dash. Output, -c, dependency options and sources are kept out of `flags`; the
// other words go into it in their original order.
HostCommand analyse(const std::vector<std::string>& args) {
  HostCommand h;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (a == "-o" && !hasNext) {
      // Only possible on the last word. The error is recorded for the caller to report, not
      // returned at once.
      h.error = "-o needs a file name";
    } else if (a == "-o") {
      h.output = args[++i];
    } else if (a.rfind("-o", 0) == 0 && a.size() > 2 && a != "-openmp") {
      // The joined form, so "-omain" gives "main". Without the exception "-openmp" would be read
      // as an output named "penmp"; it falls through to the plain flags instead. If several
      // outputs are given, the last one wins.
      h.output = a.substr(2);
    } else if (a == "-c") {
      h.compileOnly = true;
    } else if (a == "-E" || a == "-S" || a == "-M" || a == "-MM" || a == "-fsyntax-only" || a == "-v" ||
               a == "--version" || a == "-dumpversion" || a == "-dumpmachine" || a.rfind("-print-", 0) == 0) {
      // Queries and modes that stop before an object file, plus -v, mark the whole command; the
      // word itself stays in `flags`.
      h.passThrough = true;
      h.flags.push_back(a);
    } else if (a == "-MD" || a == "-MMD" || a == "-MP") {
      h.depFlags.push_back(a);
      // -MP only adds targets to a dependency file that another option asks for, so on its own it
      // does not count as wanting one.
      if (a != "-MP") h.wantsDeps = true;
    } else if ((a == "-MF" || a == "-MT" || a == "-MQ") && hasNext) {
      h.depFlags.push_back(a);
      // Option and value stay next to each other as two words. After the increment args[i] is the
      // value, which is what the -MF case below stores.
      h.depFlags.push_back(args[++i]);
      if (a == "-MF")
        h.depfiles.push_back(args[i]);
      else
        h.hasMT = true;
    } else if ((a.rfind("-MF", 0) == 0 || a.rfind("-MT", 0) == 0 || a.rfind("-MQ", 0) == 0) && a.size() > 3) {
      // The joined spelling, told apart by its third letter: "-MFout.d" adds the depfile "out.d",
      // while -MT and -MQ only note that a target was named.
      h.depFlags.push_back(a);
      if (a[2] == 'F')
        h.depfiles.push_back(a.substr(3));
      else
        h.hasMT = true;
    } else if ((a == "-l" || a == "-L") && hasNext) {
      (a == "-l" ? h.libraries : h.libraryDirs).push_back(args[i + 1]);
      // Libraries and their folders are recorded twice: by name in their own lists, and unchanged
      // in `flags`, where their place among the link inputs is kept.
      h.flags.push_back(a);
      h.flags.push_back(args[++i]);
    } else if ((a.rfind("-l", 0) == 0 || a.rfind("-L", 0) == 0) && a.size() > 2) {
      (a[1] == 'l' ? h.libraries : h.libraryDirs).push_back(a.substr(2));
      h.flags.push_back(a);
    } else if (takesValue(a) && hasNext) {
      // Precompiled headers hold no kernels and are no objects to read.
      if (a == "-x" && args[i + 1].size() > 7 &&
          args[i + 1].compare(args[i + 1].size() - 7, 7, "-header") == 0)
        h.passThrough = true;
      // Files pulled in from the command line are listed separately as well as passed on as flags.
      if (a == "-include" || a == "-imacros") h.includes.push_back(args[i + 1]);
      h.flags.push_back(a);
      // Steps over the value, so that it is not sorted as a word of its own on the next round.
      h.flags.push_back(args[++i]);
    } else if (!a.empty() && a[0] == '-') {
      // Any -std= or -O counts, including a bare -O; which one was given can be seen only in
      // `flags`.
      if (a.rfind("-std=", 0) == 0) h.hasStd = true;
      if (a.rfind("-O", 0) == 0) h.hasOpt = true;
      h.flags.push_back(a);
    } else if (isLinkInput(a)) {
      h.linkInputs.push_back(a);
      // Also kept among the flags, because the linker resolves archives in command-line order
      // relative to objects and -l options.
      h.flags.push_back(a);
    } else {
      // Whatever is left counts as a source, whatever its extension.
      h.sources.push_back(a);
    }
  }
  return h;
}

}  // namespace vekcc
