// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arch.h"
#include "cache.h"
#include "cache_session.h"
#include "codegen.h"
#include "codeobj.h"
#include "device_limits.h"
#include "discovery.h"
#include "elf_symbols.h"
#include "process.h"
#include "same_file.h"
#include "temp_files.h"
#include "toolchain.h"

namespace vekcc {
namespace {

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
    if (int rc = refuseReplacingInputs(); rc != 0) return rc;
    std::vector<std::string> common = h_.flags;
    if (!h_.hasStd) common.push_back("-std=c++17");
    const std::string inc = runtimeIncludeDir();
    if (!inc.empty()) common.push_back("-I" + inc);
    // Discovery and the block pass see their part of the header first.
    if (!inc.empty()) common.insert(common.end(), {"-include", inc + "/vek/detail/vekcc_prelude.h"});
    if (!o_.blockPass.empty()) common.push_back("-D__VEK_BLOCK_PASS__");
    // Device code may ask whether its accesses are checked (tests do).
    if (!o_.blockPass.empty() && !o_.unchecked) common.push_back("-D__VEK_CHECKED__=1");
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
    struct stat st;
    writeThrough_ = lstat(out_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);

    if (o_.genco && !o_.listKernels && !o_.saveTemps) {
      CodeObjectCache cache = CodeObjectCache::open(o_.noCache);
      if (cache.enabled()) {
        cache_ = std::make_unique<CacheSession>(std::move(cache), cacheBuild());
        std::vector<uint8_t> bytes;
        bool found = false;
        if (int rc = cache_->find(&bytes, &found); rc != 0) return rc;
        if (found) return writeOutput(bytes);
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
        std::printf("kernel %s %s shared=%u threads=%u\n", k.symbol.c_str(), k.demangled.c_str(),
                    k.staticSharedBytes, k.maxThreadsPerBlock);
      for (const DeviceVariable& v : d.variables)
        std::printf("variable %s %s\n", v.symbol.c_str(), v.demangled.c_str());
      return 0;
    }
    if (int rc = refuseSharedOverLimit(d); rc != 0) return rc;
    return o_.genco ? buildCodeObject(d) : buildObject(d);
  }

 private:
  // Intermediate files go to the private folder. An output's temporary goes
  // next to a regular output, so the final rename stays on one file system,
  // and to the private folder otherwise: the folder of a device or a pipe
  // need not be writable.
  std::string scratchFile(const std::string& suffix) { return privateTemp(out_, suffix, &scratchWhy_); }
  std::string outputTemp(const std::string& suffix) {
    return writeThrough_ ? privateTemp(out_, suffix, &scratchWhy_) : makeTemp(out_, suffix);
  }
  int failScratch() const { return fail(scratchWhy_); }
  int failOutputTemp() const {
    return writeThrough_ ? failScratch() : fail("cannot create a temporary file next to '" + out_ + "'");
  }

  std::vector<std::string> outputArgs() const {
    std::vector<std::string> a;
    if (h_.compileOnly) a.push_back("-c");
    if (!h_.output.empty()) a.insert(a.end(), {"-o", h_.output});
    return concat(a, h_.sources);
  }

  int discover(Discovery* d) {
    const std::string obj = scratchFile(".o");
    if (obj.empty()) return failScratch();
    std::vector<std::string> cmd = concat(o_.compiler, discoveryFlags(common_));
    // The pass turns launch bounds into the layout discovery reads.
    if (!o_.blockPass.empty()) cmd.push_back("-fpass-plugin=" + o_.blockPass);
    cmd.insert(cmd.end(), {"-c", src_, "-o", obj});
    const int rc = vekcc::run(cmd, nullptr, o_.verbose);
    if (rc != 0) return rc;
    std::vector<uint8_t> bytes;
    ElfSymbols syms;
    std::string why;
    if (!readFile(obj, &bytes)) return fail("cannot read the discovery object '" + obj + "'");
    if (!readElfSymbols(bytes, &syms, &why)) return fail("discovery object of '" + src_ + "': " + why);
    unlink(obj.c_str());
    *d = classify(syms);
    return 0;
  }

  // Without the block pass, discovery's count is the static size the runtime
  // gets (with it, the pass lays out the frame and refuses such a kernel).
  int refuseSharedOverLimit(const Discovery& d) const {
    if (!o_.blockPass.empty()) return 0;
    int rc = 0;
    for (const Kernel& k : d.kernels) {
      if (k.staticSharedBytes <= vekemu::kSharedMemPerBlock) continue;
      std::string list;
      for (const auto& [name, size] : k.sharedVariables)
        list += (list.empty() ? "" : ", ") + name + " (" + std::to_string(size) + " bytes)";
      rc = fail(src_ + ": kernel '" + k.demangled + "' uses " + std::to_string(k.staticSharedBytes) +
                " bytes of static __shared__ memory (" + list + "), more than the device's " +
                std::to_string(vekemu::kSharedMemPerBlock) + " bytes per block");
    }
    return rc;
  }

  // The depfile the compiler writes when none is named: the output's stem.
  static std::string derivedDepfile(const std::string& out) {
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? out.substr(0, dot) : out) + ".d";
  }

  // The real compile's dependency flags: the object is written under a
  // temporary name, so the rule's target and the depfile name are spelled out.
  std::vector<std::string> depFlags() const {
    std::vector<std::string> f = h_.depFlags;
    if (!h_.wantsDeps) return f;
    if (!h_.hasMT) f.insert(f.end(), {"-MT", out_});
    if (h_.depfiles.empty()) f.insert(f.end(), {"-MF", derivedDepfile(out_)});
    return f;
  }

  // Every file this command would write against every file it reads: a
  // compile that wrote over its own source would lose it, so that is
  // refused before anything runs.
  int refuseReplacingInputs() const {
    const std::vector<std::string> inputs = concat(concat(h_.sources, h_.linkInputs), h_.includes);
    std::string out = h_.output;
    if (out.empty() && h_.sources.size() == 1 && h_.compileOnly && !h_.passThrough)
      out = defaultObjectName(h_.sources[0]);
    std::vector<std::string> outputs;
    if (!out.empty()) outputs.push_back(out);
    if (!out.empty() && o_.saveTemps) outputs.push_back(out + ".vekcc.cpp");
    outputs.insert(outputs.end(), h_.depfiles.begin(), h_.depfiles.end());
    if (h_.wantsDeps && h_.depfiles.empty() && !out.empty()) outputs.push_back(derivedDepfile(out));
    for (const auto& o : outputs)
      for (const auto& in : inputs)
        if (sameRegularFile(o, in))
          return fail("the output '" + o + "' is the same file as the input '" + in +
                      "'; vekcc does not write over its inputs");
    return 0;
  }

  void saveTemp(const std::string& text) {
    if (o_.saveTemps) writeFile(out_ + ".vekcc.cpp", text.data(), text.size());
  }

  int buildObject(const Discovery& d) {
    const std::string tmp = outputTemp(".o");
    if (tmp.empty()) return failOutputTemp();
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
  // kernel can be inlined into the loop that runs its work-items. The plugin
  // is also loaded early (-load) so that clang knows its -mllvm options;
  // the block pass's settings become those options and its remarks.
  std::vector<std::string> kernelFlags() const {
    std::vector<std::string> f = {"-fno-semantic-interposition"};
    if (o_.blockPass.empty()) return f;
    f.insert(f.end(), {"-Xclang", "-load", "-Xclang", o_.blockPass, "-fpass-plugin=" + o_.blockPass});
    if (o_.fibers) f.insert(f.end(), {"-mllvm", "-vek-fibers"});
    if (o_.unchecked) f.insert(f.end(), {"-mllvm", "-vek-no-check"});
    if (o_.passReport) f.insert(f.end(), {"-Rpass=vek-block", "-Rpass-missed=vek-block"});
    if (o_.passDump == 1) f.insert(f.end(), {"-mllvm", "-vek-block-dump=unverified"});
    if (o_.passDump == 2) f.insert(f.end(), {"-mllvm", "-vek-block-dump=before-loops"});
    return f;
  }

  // Flags of the image compile, before the input and output.
  std::vector<std::string> gencoFlags() const {
    std::vector<std::string> f = concat(common_, kernelFlags());
    if (!h_.hasOpt) f.push_back("-O2");
    f.insert(f.end(), {"-fPIC", "-shared", "-fvisibility=hidden", "-Wl,-Bsymbolic"});
    return f;
  }

  // What the cache needs of this build: its key's ingredients, its
  // depfile, and how to preprocess the source.
  CacheBuild cacheBuild() {
    CacheBuild b;
    CacheKeyInputs& in = b.inputs;
    in.compiler = o_.compiler;
    in.flags = gencoFlags();
    in.archs = o_.archs;
    if (!o_.blockPass.empty()) in.plugins.push_back(o_.blockPass);
    in.fibers = o_.fibers;
    in.unchecked = o_.unchecked;
    in.linkInputs = h_.linkInputs;
    in.libraries = h_.libraries;
    in.libraryDirs = h_.libraryDirs;
    in.source = src_;
    b.depFlags = depFlags();
    b.source = src_;
    b.wantsDeps = h_.wantsDeps;
    if (h_.wantsDeps) b.depfile = h_.depfiles.empty() ? derivedDepfile(out_) : h_.depfiles.back();
    b.limit = o_.cacheLimit;
    b.verbose = o_.verbose;
    b.preprocess = [this](bool withDeps, std::string* text) { return preprocess(withDeps, text); };
    return b;
  }

  // The source preprocessed as the image compile will see it; with
  // `withDeps`, the depfile is written too.
  int preprocess(bool withDeps, std::string* out) {
    const std::string pre = scratchFile(".ii");
    if (pre.empty()) return failScratch();
    std::vector<std::string> cmd = concat(o_.compiler, common_);
    if (withDeps) cmd = concat(cmd, depFlags());
    if (!h_.hasOpt) cmd.push_back("-O2");
    cmd.insert(cmd.end(), {"-E", src_, "-o", pre});
    if (int rc = vekcc::run(cmd, nullptr, o_.verbose); rc != 0) return rc;
    std::vector<uint8_t> text;
    const bool read = readFile(pre, &text);
    unlink(pre.c_str());
    if (!read) return fail("cannot read the preprocessed source '" + pre + "'");
    out->assign(text.begin(), text.end());
    return 0;
  }

  int writeOutput(const std::vector<uint8_t>& file) {
    const std::string tmp = outputTemp(".code");
    if (tmp.empty()) return failOutputTemp();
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
    const std::string so = scratchFile(".so");
    if (so.empty()) return failScratch();
    std::vector<std::string> cmd = concat(concat(o_.compiler, gencoFlags()), depFlags());
    cmd.insert(cmd.end(), {"-x", "c++", "-", "-o", so});
    const std::string unit = manifestUnit(src_, d);
    saveTemp(unit);
    const int rc = vekcc::run(cmd, &unit, o_.verbose);
    if (rc != 0) return rc;
    std::vector<uint8_t> image;
    if (!readFile(so, &image)) return fail("cannot read the image '" + so + "'");
    unlink(so.c_str());
    // One image serves every target here; each entry still gets its own copy.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    for (const auto& a : o_.archs) images.emplace_back(a, image);
    const std::vector<uint8_t> file = vekemu::codeobj::write(images);
    if (int rc = writeOutput(file); rc != 0) return rc;
    if (cache_) cache_->store(file);
    return 0;
  }

  Options o_;
  HostCommand h_;
  std::vector<std::string> common_;
  std::string src_, out_;
  bool writeThrough_ = false;            // the output is not a regular file
  std::unique_ptr<CacheSession> cache_;  // null: this build does not use the cache
  std::string scratchWhy_;               // why the last private temporary could not be made
};

}  // namespace

int drive(Options o) {
  return Driver(std::move(o)).run();
}

}  // namespace vekcc
