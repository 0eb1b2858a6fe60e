// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for the runtime's settings (parseSettings, the VEK_EMU_*
// environment). The input's lines are the values of the variables below, in
// this order; a missing line leaves its variable unset.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "arch.h"
#include "core/faults.h"
#include "core/settings.h"
#include "fuzz_check.h"

namespace {

const char* const kVariables[] = {
    "VEK_EMU_DEVICES", "VEK_EMU_ARCH",   "VEK_EMU_MANAGED",     "VEK_EMU_MEMORY",
    "VEK_EMU_THREADS", "VEK_EMU_FIBERS", "VEK_EMU_SHARED_FILL", "VEK_EMU_PLACEMENT",
    "VEK_EMU_STACK",   "VEK_EMU_FAULT",  "VEK_EMU_DEBUG",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The environment cannot hold a NUL, so a value ends at the first one.
  std::map<std::string, std::string> env;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* var : kVariables) {
    if (at > input.size()) break;
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string value = input.substr(at, end - at);
    value = value.substr(0, value.find('\0'));
    env[var] = value;
    at = end + 1;
  }
  std::map<std::string, int> asked;
  const vekemu::EnvLookup lookup = [&](const char* var) -> const char* {
    ++asked[var];
    const auto it = env.find(var);
    return it == env.end() ? nullptr : it->second.c_str();
  };

  vekemu::Settings s;
  s.threads = 12345;  // a failed parse must leave the output alone
  std::string why;
  const bool ok = vekemu::parseSettings(lookup, &s, &why);
  for (const auto& [var, times] : asked) VEK_FUZZ_CHECK(var.rfind("VEK_EMU_", 0) == 0 && times == 1);
  if (!ok) {
    VEK_FUZZ_CHECK(s.threads == 12345u && s.devices.empty());
    // One line: the variable, its value as given, then what was expected.
    bool named = false;
    for (const auto& [var, value] : env) named = named || why.rfind(var + "=\"" + value + "\": ", 0) == 0;
    VEK_FUZZ_CHECK(named);
    VEK_FUZZ_CHECK(why.find('\n') == std::string::npos);
    return 0;
  }
  VEK_FUZZ_CHECK(why.empty());
  VEK_FUZZ_CHECK(s.devices.size() <= static_cast<size_t>(vekemu::kMaxDevices));
  for (const auto& d : s.devices) {
    std::string bad;
    VEK_FUZZ_CHECK(vekemu::isKnownArch(d.arch));
    VEK_FUZZ_CHECK(vekemu::archFeaturesValid(d.arch, &bad));
  }
  VEK_FUZZ_CHECK(s.memoryBytes >= 1 && s.memoryBytes <= (size_t(1) << 44));
  VEK_FUZZ_CHECK(s.threads >= 1);
  if (!env["VEK_EMU_THREADS"].empty()) VEK_FUZZ_CHECK(s.threads <= 1024);
  VEK_FUZZ_CHECK(s.stackBytes >= vekemu::kMinStackBytes && s.stackBytes <= vekemu::kMaxStackBytes);
  VEK_FUZZ_CHECK(s.faultMask < (1u << static_cast<uint32_t>(vekemu::Fault::Count)));

  // Parsing is a function of the environment alone.
  vekemu::Settings again;
  std::string whyAgain;
  VEK_FUZZ_CHECK(vekemu::parseSettings(
      [&](const char* var) -> const char* {
        const auto it = env.find(var);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      &again, &whyAgain));
  VEK_FUZZ_CHECK(again.devices.size() == s.devices.size() && again.memoryBytes == s.memoryBytes &&
                 again.stackBytes == s.stackBytes && again.faultMask == s.faultMask &&
                 again.debugMask == s.debugMask && again.threads == s.threads);
  return 0;
}
