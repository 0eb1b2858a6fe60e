// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The tests read from the launch log which way each kernel ran, so the
// runtime (which reads its settings at the first call) logs launches,
// besides whatever else VEK_EMU_DEBUG asks for.
#include <catch2/catch_session.hpp>
#include <cstdlib>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* v = std::getenv("VEK_EMU_DEBUG");
  std::string debug = v ? v : "";
  bool logsLaunches = false;
  std::stringstream words(debug);
  for (std::string w; std::getline(words, w, ',');)
    logsLaunches = logsLaunches || w == "launch" || w == "all";
  if (!logsLaunches)
    setenv("VEK_EMU_DEBUG", (debug.empty() ? std::string("launch") : debug + ",launch").c_str(), 1);
  return Catch::Session().run(argc, argv);
}
