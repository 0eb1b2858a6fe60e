// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Chooses the test level that is current while each test case runs: from
// VEK_TEST_LEVEL, else from a level tag on the command line, else from the
// first test case that carries a level tag.
#include <catch2/catch_test_case_info.hpp>
#include <catch2/reporters/catch_reporter_event_listener.hpp>
#include <catch2/reporters/catch_reporter_registrars.hpp>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "vek_test_common.hh"
#include "vek_test_params.hh"

// Keeps the parameter store on the right level by following Catch2's run and test case events. The
// store is initialised before a level is loaded and cleared when the run ends. A level found at
// the start is loaded at once and holds for the whole run. Failing that, the first tagged case
// sets levelFilter_, which then also governs later cases whose own tags differ.
class VekTestParameterListener : public Catch::EventListenerBase {
 public:
  using Catch::EventListenerBase::EventListenerBase;

  void testRunStarting(const Catch::TestRunInfo&) override {
    auto& store = TestParameterStore::instance();
    store.initialize();
    levelFilter_ = detectLevelFilter();
    if (!levelFilter_.empty()) {
      VT_LOG("[Level Filter] Applying global level: %s\n", levelFilter_.c_str());
      store.loadLevelConfig(levelFilter_);
    }
  }

  void testCaseStarting(const Catch::TestCaseInfo& testInfo) override {
    auto& store = TestParameterStore::instance();
    if (!levelFilter_.empty()) {
      // Comparing first avoids loading the same configuration again for each test case.
      if (store.getCurrentLevel() != levelFilter_) {
        VT_LOG("[Level Filter] Test: %s -> Using filter level: %s\n", testInfo.name.c_str(),
               levelFilter_.c_str());
        store.loadLevelConfig(levelFilter_);
      }
      return;
    }

    std::string level;
    for (const auto& tag : testInfo.tags) {
      std::string text(tag.original.data(), tag.original.size());
      // The tag may come with or without brackets: "[level_2]" has 9 characters, and the 7 from
      // index 1 give "level_2".
      if (text.size() >= 3 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      if (text.rfind("level_", 0) == 0) {
        level = text;
        break;
      }
    }

    if (!level.empty()) {
      levelFilter_ = level;
      VT_LOG("[Level Auto-Detection] Inferred filter level: %s from test: %s\n", level.c_str(),
             testInfo.name.c_str());
      if (store.getCurrentLevel() != level) {
        VT_LOG("[Level Detection] Test: %s -> Level: %s\n", testInfo.name.c_str(), level.c_str());
        store.loadLevelConfig(level);
      }
    } else if (!store.getCurrentLevel().empty()) {
      // Reached by an untagged case while no filter is set; a level left in the store must not
      // carry over to it.
      store.resetCurrentLevel();
    }
  }

  void testRunEnded(const Catch::TestRunStats&) override { TestParameterStore::instance().clear(); }

  std::string detectLevelFilter() {
    // A variable that is set wins even when empty: the command line is then not read.
    if (const char* fromEnv = std::getenv("VEK_TEST_LEVEL")) {
      VT_LOG("[Level Filter] Detected from VEK_TEST_LEVEL: %s\n", fromEnv);
      return fromEnv;
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::in | std::ios::binary);
    if (!cmdline) return "";
    std::string item;
    // The kernel separates the arguments with NUL bytes, so each pass reads one whole argument,
    // spaces included.
    while (std::getline(cmdline, item, '\0')) {
      std::string level = extractLevelFromFilter(item);
      if (!level.empty()) {
        VT_LOG("[Level Filter] Detected from command line: %s\n", level.c_str());
        return level;
      }
    }
    return "";
  }

  std::string extractLevelFromFilter(const std::string& filter) {
    static const std::regex levelTag("\\[level_(\\d+)\\]", std::regex::ECMAScript);
    std::smatch match;
    // The first match decides: "[level_1],[level_2]" gives "level_1".
    if (std::regex_search(filter, match, levelTag)) return "level_" + match[1].str();
    return "";
  }

 private:
  std::string levelFilter_;
};

CATCH_REGISTER_LISTENER(VekTestParameterListener)
