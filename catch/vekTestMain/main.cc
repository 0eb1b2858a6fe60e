// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry point shared by every test executable of the suite.
#include <catch2/catch_session.hpp>
#include <exception>
#include <iostream>

#include "vek_junit_reporter.hh"
#include "vek_test_common.hh"
#include "vek_test_options.hh"

// Extends Catch2's command line with the suite's own options, runs the selected tests and turns
// the outcome into the process exit status. Parsed values land directly in the global cmd_options,
// so they are set before the first test starts. After the session the modules tracked in
// TestContext are unloaded; a failed unload or a lost JUnit report then makes an otherwise
// successful run fail.
CmdOptions cmd_options;

int main(int argc, char** argv) {
  TestContext& context = TestContext::get();
  Catch::Session session;

  session.cli(withHarnessOptions(session.cli(), cmd_options));

  int result = session.run(argc, argv);

  // A module that refuses to unload must not end the process through
  // std::terminate: report it and fail the run instead.
  try {
    context.cleanContext();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    if (result == 0) result = 1;
  }
  if (vekJunitReportLost() && result == 0) result = 1;
  return result;
}
