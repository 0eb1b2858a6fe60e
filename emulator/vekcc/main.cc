// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// vekcc, the device compiler driver of the emulated vek platform. Device code
// is host C++: vekcc finds the kernels and device variables of a source with a
// discovery compile, then compiles the source again followed by generated
// registration code (object mode) or an image manifest (code-object mode).
// Its command line is options.cc, what it runs toolchain.cc, the compile
// driver.cc.
#include <cstdlib>

#include "cache_stats.h"
#include "driver.h"
#include "options.h"
#include "process.h"
#include "temp_files.h"
#include "toolchain.h"

int main(int argc, char** argv) {
  vekcc::installCleanupHandlers();
  if (argc < 2) {
    vekcc::usage();
    return 1;
  }
  vekcc::Options o;
  const vekcc::Environment env = [](const char* name) { return std::getenv(name); };
  if (int rc = vekcc::parseOptions(argc, argv, env, &o); rc >= 0) return rc;
  vekcc::setTempBase(o.tempBase);
  if (o.cacheStats || o.cacheClear) {
    if (!o.args.empty() || o.launcher)
      return vekcc::fail("--vekcc-cache-stats and --vekcc-cache-clear take no other arguments");
    if (o.cacheClear) vekcc::clearCache(o.noCache);
    return o.cacheStats ? vekcc::showCache(o.noCache, o.cacheLimit) : 0;
  }
  vekcc::chooseToolchain(&o);
  return vekcc::drive(std::move(o));
}
