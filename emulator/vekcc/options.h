// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's command line: its own options, and the host compiler's arguments
// split into what vekcc must steer and what it passes on.
#ifndef VEK_EMU_VEKCC_OPTIONS_H
#define VEK_EMU_VEKCC_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache_limit.h"

namespace vekcc {

// Every setting, from the command line and the environment together
// (parseOptions says which wins); nothing else reads them.
struct Options {
  std::vector<std::string> archs;
  bool genco = false;
  bool launcher = false;
  bool listKernels = false;
  bool saveTemps = false;
  bool verbose = false;
  bool cacheStats = false;                   // show the cache instead of compiling
  bool cacheClear = false;                   // empty the cache instead of compiling
  bool fibers = false;                       // every kernel on fibers
  bool unchecked = false;                    // device code without its checks
  bool noCache = false;                      // no code object cache
  bool passReport = false;                   // the block pass's remarks
  int passDump = 0;                          // the block pass's dump: 1 unverified, 2 before loops
  uint64_t cacheLimit = kDefaultCacheLimit;  // 0: none
  std::vector<std::string> chosenCompiler;   // VEKCC_CXX's words; empty: the default
  std::string tempBase;                      // TMPDIR; empty: /tmp
  std::string blockPass;                     // the block pass plugin; empty: every kernel on fibers
  std::vector<std::string> hostLauncher;     // words run before the host compiler (ccache, ...)
  std::vector<std::string> compiler;         // host compiler command
  std::vector<std::string> args;             // host compiler arguments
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
  std::vector<std::string> depfiles;  // each -MF's file, in order
  std::vector<std::string> includes;  // each -include and -imacros file
  bool wantsDeps = false;
};

void usage();

// A variable of the environment, or null when unset.
using Environment = std::function<const char*(const char* name)>;

// Returns -1 to go on, else an exit status. The environment's settings are
// checked first, then the command line is read; a flag wins over its
// variable. Flags only switch on (--vekcc-fibers with VEKCC_FIBERS=0 runs
// on fibers, --vekcc-no-check with VEKCC_CHECK=1 compiles no checks,
// --vekcc-verbose with VEKCC_BLOCK_PASS_REPORT=0 reports).
int parseOptions(int argc, char** argv, const Environment& env, Options* o);

HostCommand analyse(const std::vector<std::string>& args);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_OPTIONS_H
