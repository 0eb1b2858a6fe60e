// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc, the device compiler driver of the emulated vek platform. Device code
// is host C++: vekcc finds the kernels and device variables of a source with a
// discovery compile, then compiles the source again followed by generated
// registration code (object mode) or an image manifest (code-object mode).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arch.h"
#include "cache.h"
#include "codegen.h"
#include "codeobj.h"
#include "discovery.h"
#include "elf_symbols.h"
#include "process.h"

#ifndef VEKCC_BUILD_INCLUDE_DIR
#define VEKCC_BUILD_INCLUDE_DIR ""
#endif
#ifndef VEKCC_DEFAULT_CXX
#define VEKCC_DEFAULT_CXX "c++"
#endif
#ifndef VEKCC_VERSION
#define VEKCC_VERSION "1.0.0"
#endif

namespace vekcc {
namespace {

struct Options {
  std::vector<std::string> archs;
  bool genco = false;
  bool launcher = false;
  bool listKernels = false;
  bool saveTemps = false;
  bool verbose = false;
  std::string blockPass;                  // the block pass plugin; empty: every kernel on fibers
  std::vector<std::string> hostLauncher;  // words run before the host compiler (ccache, ...)
  std::vector<std::string> compiler;      // host compiler command
  std::vector<std::string> args;          // host compiler arguments
};

// The host command line split into what vekcc must steer and what it passes on.
struct HostCommand {
  std::vector<std::string> flags;     // passed to every compile
  std::vector<std::string> depFlags;  // -MD/-MMD/-MF/-MT/-MQ/-MP: real compile only
  std::vector<std::string> sources;
  std::vector<std::string> linkInputs;   // objects, archives, libraries by file name
  std::vector<std::string> libraries;    // -lNAME
  std::vector<std::string> libraryDirs;  // -LDIR
  std::string output;
  std::string error;  // a command line vekcc cannot carry out
  bool compileOnly = false;
  bool passThrough = false;  // preprocess-only, assembly, queries: nothing to register
  bool hasStd = false;
  bool hasOpt = false;
  bool hasMT = false;
  bool hasMF = false;
  bool wantsDeps = false;
};

int fail(const std::string& msg) {
  std::fprintf(stderr, "vekcc: error: %s\n", msg.c_str());
  return 1;
}

bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  return !p.empty() && realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string selfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}

// Installed layout first (prefix/bin/vekcc, prefix/include/vek), then the
// build tree this vekcc was built from.
std::string runtimeIncludeDir() {
  const std::string dir = selfDir();
  if (!dir.empty()) {
    const std::string installed = dir + "/../include";
    if (fileExists(installed + "/vek/vek_runtime.h")) return canonical(installed);
  }
  return canonical(VEKCC_BUILD_INCLUDE_DIR);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool compilerChosen() {
  const char* env = std::getenv("VEKCC_CXX");
  return env && *env;
}

std::vector<std::string> defaultCompiler() {
  if (compilerChosen()) return splitWords(std::getenv("VEKCC_CXX"));
#ifdef VEKCC_DEVICE_CXX
  if (fileExists(VEKCC_DEVICE_CXX)) return {VEKCC_DEVICE_CXX};
#endif
  if (fileExists(VEKCC_DEFAULT_CXX)) return {VEKCC_DEFAULT_CXX};
  return {"c++"};
}

#ifdef VEKCC_DEVICE_CXX
// A command word as the file it runs: a bare name is looked up in PATH.
std::string programFile(const std::string& word) {
  if (word.find('/') != std::string::npos) return canonical(word);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string p = (dir.empty() ? "." : dir) + "/" + word;
    if (access(p.c_str(), X_OK) == 0) return canonical(p);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return word;
}
#endif

// The block pass that device code is compiled with, installed beside vekcc
// or in the build tree; empty when vekcc was built without one.
std::string blockPassPlugin() {
#if defined(VEKCC_BUILD_BLOCK_PASS) && defined(VEKCC_INSTALLED_BLOCK_PASS)
  const std::string dir = selfDir();
  if (!dir.empty() && fileExists(dir + "/../" VEKCC_INSTALLED_BLOCK_PASS))
    return canonical(dir + "/../" VEKCC_INSTALLED_BLOCK_PASS);
  if (fileExists(VEKCC_BUILD_BLOCK_PASS)) return VEKCC_BUILD_BLOCK_PASS;
#endif
  return {};
}

// The pass only loads into the clang it was built for. Unless VEKCC_CXX
// chose a compiler, that clang compiles device code, also in place of the
// build's compiler when vekcc is its launcher.
void chooseDeviceCompiler(Options* o) {
  o->blockPass = blockPassPlugin();
  if (o->blockPass.empty()) return;
#ifdef VEKCC_DEVICE_CXX
  if (!compilerChosen()) {
    o->compiler = {VEKCC_DEVICE_CXX};
    return;
  }
  if (!o->compiler.empty() && programFile(o->compiler[0]) == programFile(VEKCC_DEVICE_CXX)) return;
#endif
  o->blockPass.clear();
}

}  // namespace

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
      "environment: VEKCC_CXX host compiler (default %s)\n"
      "             VEKCC_FIBERS=1 as --vekcc-fibers\n"
      "architectures: %s\n",
      VEKCC_DEFAULT_CXX, vekemu::knownArchList().c_str());
}

namespace {

// Returns -1 to go on, else an exit status.
int parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o->launcher = true;
      for (int j = i + 1; j < argc; ++j) (o->compiler.empty() ? o->compiler : o->args).push_back(argv[j]);
      if (o->compiler.empty()) return fail("'--' must be followed by the host compiler command");
      break;
    }
    if (a.rfind("--offload-arch=", 0) == 0 || a == "--offload-arch") {
      std::string v;
      if (a == "--offload-arch") {
        if (i + 1 >= argc) return fail("--offload-arch needs an architecture name");
        v = argv[++i];
      } else {
        v = a.substr(std::strlen("--offload-arch="));
      }
      // A comma list is accepted too, as some drivers do.
      size_t start = 0;
      while (start <= v.size()) {
        const size_t comma = v.find(',', start);
        const std::string name =
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!vekemu::isKnownArch(name) && !vekemu::isGenericFamily(name))
          return fail("unknown architecture '" + name +
                      "' in --offload-arch; known architectures: " + vekemu::knownArchList());
        std::string why;
        if (!vekemu::archFeaturesValid(name, &why)) return fail(why + " in --offload-arch");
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
    } else if (a == "--vekcc-verbose") {
      o->verbose = true;
    } else if (a == "--vekcc-fibers") {
      setenv("VEKCC_FIBERS", "1", 1);  // read by the block pass
    } else if (a == "--help" || a == "-help") {
      usage();
      return 0;
    } else if (a == "--version") {
      std::printf("vekcc %s (vek emulated platform)\n", VEKCC_VERSION);
      return 0;
    } else {
      o->args.push_back(a);
    }
  }
  if (o->compiler.empty()) o->compiler = defaultCompiler();
  chooseDeviceCompiler(o);
  if (o->verbose) setenv("VEKCC_BLOCK_PASS_REPORT", "1", 1);
  o->compiler.insert(o->compiler.begin(), o->hostLauncher.begin(), o->hostLauncher.end());
  return -1;
}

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

bool isLinkInput(const std::string& a) {
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return a.size() >= n && a.compare(a.size() - n, n, s) == 0;
  };
  return ends(".o") || ends(".a") || ends(".so") || ends(".lo") || a.find(".so.") != std::string::npos;
}

HostCommand analyse(const std::vector<std::string>& args) {
  HostCommand h;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (a == "-o" && !hasNext) {
      h.error = "-o needs a file name";
    } else if (a == "-o") {
      h.output = args[++i];
    } else if (a.rfind("-o", 0) == 0 && a.size() > 2 && a != "-openmp") {
      h.output = a.substr(2);
    } else if (a == "-c") {
      h.compileOnly = true;
    } else if (a == "-E" || a == "-S" || a == "-M" || a == "-MM" || a == "-fsyntax-only" || a == "-v" ||
               a == "--version" || a == "-dumpversion" || a == "-dumpmachine" || a.rfind("-print-", 0) == 0) {
      h.passThrough = true;
      h.flags.push_back(a);
    } else if (a == "-MD" || a == "-MMD" || a == "-MP") {
      h.depFlags.push_back(a);
      if (a != "-MP") h.wantsDeps = true;
    } else if ((a == "-MF" || a == "-MT" || a == "-MQ") && hasNext) {
      h.depFlags.push_back(a);
      h.depFlags.push_back(args[++i]);
      if (a == "-MF")
        h.hasMF = true;
      else
        h.hasMT = true;
    } else if ((a.rfind("-MF", 0) == 0 || a.rfind("-MT", 0) == 0 || a.rfind("-MQ", 0) == 0) && a.size() > 3) {
      h.depFlags.push_back(a);
      if (a[2] == 'F')
        h.hasMF = true;
      else
        h.hasMT = true;
    } else if ((a == "-l" || a == "-L") && hasNext) {
      (a == "-l" ? h.libraries : h.libraryDirs).push_back(args[i + 1]);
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
      h.flags.push_back(a);
      h.flags.push_back(args[++i]);
    } else if (!a.empty() && a[0] == '-') {
      if (a.rfind("-std=", 0) == 0) h.hasStd = true;
      if (a.rfind("-O", 0) == 0) h.hasOpt = true;
      h.flags.push_back(a);
    } else if (isLinkInput(a)) {
      h.linkInputs.push_back(a);
      h.flags.push_back(a);
    } else {
      h.sources.push_back(a);
    }
  }
  return h;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string defaultObjectName(const std::string& src) {
  std::string base = src.substr(src.rfind('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base + ".o";
}

// Flags that would hide what discovery looks for.
std::vector<std::string> discoveryFlags(const std::vector<std::string>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) {
    if (f.rfind("-fvisibility", 0) == 0 || f.rfind("-fpatchable-function-entry", 0) == 0 ||
        f.rfind("-flto", 0) == 0 || f == "-save-temps" || f.rfind("-save-temps=", 0) == 0)
      continue;
    out.push_back(f);
  }
  out.insert(out.end(), {"-D__VEK_DISCOVERY__", "-O0", "-g0", "-w", "-fno-lto"});
  return out;
}

class Driver {
 public:
  explicit Driver(Options o) : o_(std::move(o)), h_(analyse(o_.args)) {}

  int run() {
    if (!h_.error.empty()) return fail(h_.error);
    std::vector<std::string> common = h_.flags;
    if (!h_.hasStd) common.push_back("-std=c++17");
    const std::string inc = runtimeIncludeDir();
    if (!inc.empty()) common.push_back("-I" + inc);
    // Discovery and the block pass see their part of the header first.
    if (!inc.empty()) common.insert(common.end(), {"-include", inc + "/vek/detail/vekcc_prelude.h"});
    if (!o_.blockPass.empty()) common.push_back("-D__VEK_BLOCK_PASS__");
    common_ = common;

    if (h_.passThrough || (h_.sources.empty() && !o_.listKernels))
      return vekcc::run(concat(concat(o_.compiler, common_), concat(h_.depFlags, outputArgs())), nullptr,
                        o_.verbose);
    if (h_.sources.size() != 1)
      return fail("one source file per invocation, got " + std::to_string(h_.sources.size()));
    src_ = h_.sources[0];
    if (src_.find('"') != std::string::npos || src_.find('\n') != std::string::npos)
      return fail("source path '" + src_ + "' cannot be included (quote or line break in it)");
    if (!o_.genco && !h_.compileOnly && !o_.listKernels)
      return fail(
          "vekcc compiles device code with -c (object file) or --genco (code object); link with the host "
          "compiler");
    if ((o_.genco || h_.compileOnly) && o_.archs.empty() && !o_.listKernels)
      return fail("no --offload-arch given; known architectures: " + vekemu::knownArchList());
    if (o_.genco && h_.output.empty()) return fail("--genco needs -o FILE");
    out_ = h_.output.empty() ? defaultObjectName(src_) : h_.output;
    // Temporaries live next to a regular output (so the final rename stays
    // on one file system) and in the temporary folder otherwise: the folder
    // of a device or a pipe need not be writable.
    struct stat st;
    writeThrough_ = lstat(out_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    tempNear_ = out_;
    if (writeThrough_) {
      const char* tmpdir = std::getenv("TMPDIR");
      tempNear_ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + out_.substr(out_.rfind('/') + 1);
    }

    if (o_.genco && !o_.listKernels && !o_.saveTemps) {
      cache_ = CodeObjectCache::open();
      if (cache_.enabled()) {
        if (int rc = computeCacheKey(); rc != 0) return rc;
        std::vector<uint8_t> bytes;
        if (!cacheKey_.empty() && cache_.lookup(cacheKey_, o_.archs, &bytes)) {
          if (o_.verbose) std::fprintf(stderr, "vekcc: cached in %s\n", cache_.dir().c_str());
          return writeOutput(bytes);
        }
      }
    }

    Discovery d;
    if (int rc = discover(&d); rc != 0) return rc;
    if (!d.errors.empty()) {
      for (const auto& e : d.errors) fail(src_ + ": " + e);
      return 1;
    }
    if (o_.listKernels) {
      for (const Kernel& k : d.kernels)
        std::printf("kernel %s %s shared=%u threads=%u\n", k.symbol.c_str(), k.demangled.c_str(), k.staticSharedBytes,
                    k.maxThreadsPerBlock);
      for (const DeviceVariable& v : d.variables)
        std::printf("variable %s %s\n", v.symbol.c_str(), v.demangled.c_str());
      return 0;
    }
    return o_.genco ? buildCodeObject(d) : buildObject(d);
  }

 private:
  std::vector<std::string> outputArgs() const {
    std::vector<std::string> a;
    if (h_.compileOnly) a.push_back("-c");
    if (!h_.output.empty()) a.insert(a.end(), {"-o", h_.output});
    return concat(a, h_.sources);
  }

  int discover(Discovery* d) {
    const std::string obj = makeTemp(tempNear_, ".o");
    if (obj.empty()) return fail("cannot create a temporary file next to '" + out_ + "'");
    std::vector<std::string> cmd = concat(o_.compiler, discoveryFlags(common_));
    cmd.insert(cmd.end(), {"-c", src_, "-o", obj});
    const int rc = vekcc::run(cmd, nullptr, o_.verbose);
    if (rc != 0) return rc;
    std::vector<uint8_t> bytes;
    ElfSymbols syms;
    std::string why;
    if (!readFile(obj, &bytes)) return fail("cannot read the discovery object '" + obj + "'");
    if (!readElfSymbols(bytes, &syms, &why)) return fail("discovery object of '" + src_ + "': " + why);
    unlink(obj.c_str());
    forgetTemp(obj);
    *d = classify(syms);
    return 0;
  }

  // The real compile's dependency flags: the object is written under a
  // temporary name, so the rule's target and the depfile name are spelled out.
  std::vector<std::string> depFlags() const {
    std::vector<std::string> f = h_.depFlags;
    if (!h_.wantsDeps) return f;
    if (!h_.hasMT) f.insert(f.end(), {"-MT", out_});
    if (!h_.hasMF) {
      const size_t slash = out_.rfind('/');
      const size_t dot = out_.rfind('.');
      const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                   ? out_.substr(0, dot)
                                   : out_;
      f.insert(f.end(), {"-MF", stem + ".d"});
    }
    return f;
  }

  void saveTemp(const std::string& text) {
    if (o_.saveTemps) writeFile(out_ + ".vekcc.cpp", text.data(), text.size());
  }

  int buildObject(const Discovery& d) {
    const std::string tmp = makeTemp(tempNear_, ".o");
    if (tmp.empty()) return fail("cannot create a temporary file next to '" + out_ + "'");
    std::vector<std::string> cmd = concat(concat(o_.compiler, common_), depFlags());
    int rc;
    if (d.kernels.empty() && d.variables.empty()) {
      cmd.insert(cmd.end(), {"-c", src_, "-o", tmp});
      rc = vekcc::run(cmd, nullptr, o_.verbose);
    } else {
      const std::string unit = registrationUnit(src_, o_.archs, d);
      saveTemp(unit);
      cmd = concat(cmd, kernelFlags());
      cmd.insert(cmd.end(), {"-c", "-x", "c++", "-", "-o", tmp});
      rc = vekcc::run(cmd, &unit, o_.verbose);
    }
    if (rc != 0) return rc;
    return finish(tmp);
  }

  // Flags of compiles that hold kernels. Without semantic interposition a
  // kernel can be inlined into the loop that runs its work-items.
  std::vector<std::string> kernelFlags() const {
    std::vector<std::string> f = {"-fno-semantic-interposition"};
    if (!o_.blockPass.empty()) f.push_back("-fpass-plugin=" + o_.blockPass);
    return f;
  }

  // Flags of the image compile, before the input and output.
  std::vector<std::string> gencoFlags() const {
    std::vector<std::string> f = concat(common_, kernelFlags());
    if (!h_.hasOpt) f.push_back("-O2");
    f.insert(f.end(), {"-fPIC", "-shared", "-fvisibility=hidden", "-Wl,-Bsymbolic"});
    return f;
  }

  // The key covers everything the image depends on; preprocessing also
  // writes the depfile, so a cache hit leaves the same one behind.
  int computeCacheKey() {
    const std::string pre = makeTemp(tempNear_, ".ii");
    if (pre.empty()) return fail("cannot create a temporary file next to '" + out_ + "'");
    std::vector<std::string> cmd = concat(concat(o_.compiler, common_), depFlags());
    if (!h_.hasOpt) cmd.push_back("-O2");
    cmd.insert(cmd.end(), {"-E", src_, "-o", pre});
    if (int rc = vekcc::run(cmd, nullptr, o_.verbose); rc != 0) return rc;
    std::vector<uint8_t> text;
    const bool read = readFile(pre, &text);
    unlink(pre.c_str());
    forgetTemp(pre);
    if (!read) return fail("cannot read the preprocessed source '" + pre + "'");
    CacheKeyInputs in;
    in.compiler = o_.compiler;
    in.flags = gencoFlags();
    in.archs = o_.archs;
    if (!o_.blockPass.empty()) in.plugins.push_back(o_.blockPass);
    const char* fibers = std::getenv("VEKCC_FIBERS");
    in.fibers = fibers && std::strcmp(fibers, "1") == 0;
    in.linkInputs = h_.linkInputs;
    in.libraries = h_.libraries;
    in.libraryDirs = h_.libraryDirs;
    in.source = src_;
    in.preprocessed.assign(text.begin(), text.end());
    std::string why;
    cacheKey_ = cacheKey(in, &why);
    if (cacheKey_.empty() && o_.verbose) std::fprintf(stderr, "vekcc: not cached: %s\n", why.c_str());
    return 0;
  }

  int writeOutput(const std::vector<uint8_t>& file) {
    const std::string tmp = makeTemp(tempNear_, ".code");
    if (tmp.empty()) return fail("cannot create a temporary file next to '" + out_ + "'");
    if (!writeFile(tmp, file.data(), file.size())) return fail("cannot write '" + tmp + "'");
    return finish(tmp);
  }

  // A regular output (or none yet) is replaced atomically by the finished
  // temporary; anything else (a device such as /dev/null, a pipe, a
  // symbolic link) is written through, as the host compiler does, and never
  // replaced or removed.
  int finish(const std::string& tmp) {
    std::string why;
    if (!writeThrough_) {
      if (!commit(tmp, out_, &why)) return fail(why);
      return 0;
    }
    std::vector<uint8_t> bytes;
    const bool read = readFile(tmp, &bytes);
    unlink(tmp.c_str());
    forgetTemp(tmp);
    if (!read) return fail("cannot read '" + tmp + "'");
    const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return fail("cannot write '" + out_ + "': " + std::strerror(errno));
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = errno;
        ::close(fd);
        return fail("cannot write '" + out_ + "': " + std::strerror(err));
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return fail("cannot write '" + out_ + "': " + std::strerror(errno));
    return 0;
  }

  int buildCodeObject(const Discovery& d) {
    const std::string so = makeTemp(tempNear_, ".so");
    if (so.empty()) return fail("cannot create a temporary file next to '" + out_ + "'");
    std::vector<std::string> cmd = concat(concat(o_.compiler, gencoFlags()), depFlags());
    cmd.insert(cmd.end(), {"-x", "c++", "-", "-o", so});
    const std::string unit = manifestUnit(src_, d);
    saveTemp(unit);
    const int rc = vekcc::run(cmd, &unit, o_.verbose);
    if (rc != 0) return rc;
    std::vector<uint8_t> image;
    if (!readFile(so, &image)) return fail("cannot read the image '" + so + "'");
    unlink(so.c_str());
    forgetTemp(so);
    // One image serves every target here; each entry still gets its own copy.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    for (const auto& a : o_.archs) images.emplace_back(a, image);
    const std::vector<uint8_t> file = vekemu::codeobj::write(images);
    if (int rc = writeOutput(file); rc != 0) return rc;
    if (!cacheKey_.empty()) cache_.store(cacheKey_, file);
    return 0;
  }

  Options o_;
  HostCommand h_;
  std::vector<std::string> common_;
  std::string src_, out_;
  std::string tempNear_;       // where temporaries go
  bool writeThrough_ = false;  // the output is not a regular file
  CodeObjectCache cache_;
  std::string cacheKey_;
};

}  // namespace
}  // namespace vekcc

int main(int argc, char** argv) {
  vekcc::installCleanupHandlers();
  if (argc < 2) {
    vekcc::usage();
    return 1;
  }
  vekcc::Options o;
  if (int rc = vekcc::parseOptions(argc, argv, &o); rc >= 0) return rc;
  return vekcc::Driver(std::move(o)).run();
}
