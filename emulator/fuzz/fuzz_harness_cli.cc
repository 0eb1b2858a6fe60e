// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for the harness's command line: Catch2's options with the
// harness's own added (withHarnessOptions), as main builds them, then the
// configuration Catch2 makes of a parsed command line. The input's
// NUL-separated pieces are the arguments after the program name.
#include <catch2/catch_config.hpp>
#include <catch2/catch_session.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vek_test_common.hh"
#include "vek_test_options.hh"

CmdOptions cmd_options;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Catch2 allows one session per process.
  static Catch::Session* session = new Catch::Session;

  std::vector<std::string> args = {"ModuleTest"};
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= input.size() && args.size() < 64;) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    args.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());

  session->useConfigData(Catch::ConfigData{});
  cmd_options = CmdOptions{};
  const Catch::Clara::Parser cli = withHarnessOptions(session->cli(), cmd_options);
  const auto result = cli.parse(Catch::Clara::Args(static_cast<int>(argv.size()), argv.data()));
  if (!result) {
    VEK_FUZZ_CHECK(!result.errorMessage().empty());
    return 0;
  }
  // What run() would do next; it reports a std::exception as an error.
  try {
    const Catch::Config config(session->configData());
    VEK_FUZZ_CHECK(!config.getProcessedReporterSpecs().empty());
    for (const auto& spec : config.getProcessedReporterSpecs()) VEK_FUZZ_CHECK(!spec.name.empty());
  } catch (const std::exception& e) {
    VEK_FUZZ_CHECK(e.what() != nullptr);
  }
  return 0;
}
