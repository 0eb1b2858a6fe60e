// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc's command line: its own options, and the host compiler's arguments
// split into what vekcc must steer and what it passes on.
#ifndef VEK_EMU_VEKCC_OPTIONS_H
#define VEK_EMU_VEKCC_OPTIONS_H

#include <string>
#include <vector>

namespace vekcc {

struct Options {
  std::vector<std::string> archs;
  bool genco = false;
  bool launcher = false;
  bool listKernels = false;
  bool saveTemps = false;
  bool verbose = false;
  bool cacheStats = false;                // show the cache instead of compiling
  bool cacheClear = false;                // empty the cache instead of compiling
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

void usage();

// Returns -1 to go on, else an exit status.
int parseOptions(int argc, char** argv, Options* o);

HostCommand analyse(const std::vector<std::string>& args);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_OPTIONS_H
