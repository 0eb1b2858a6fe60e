// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_test_context.hh"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "vek_test_common.hh"

// Keeps the state that tests share across the process: platform flags, modules compiled at run
// time and API results gathered from threads. The one instance is built on the first call of get
// and destroyed at process exit. Threads hand in results through addResults under a mutex;
// finalizeResults then asserts on them and empties the list, and the destructor aborts if any are
// left.
TestContext& TestContext::get() {
  static TestContext instance;
  return instance;
}

TestContext::TestContext()
    : onWindows(false), onLinux(false), onOrv(false), onZyn(false), errorOccurred(false) {
  detectOS();
  detectPlatform();
}

TestContext::~TestContext() {
  if (!results.empty()) {
    std::cerr << "VEK_CHECK_THREAD_FINALIZE() has not been called after VEK_CHECK_THREAD\n"
              << "Please call VEK_CHECK_THREAD_FINALIZE after joining threads\n"
              << "There is/are " << results.size() << " unchecked results from threads." << std::endl;
    // An exception must not leave a destructor, so leftover results end the process instead.
    std::abort();
  }
}

void TestContext::detectOS() {
  onLinux = true;
}

void TestContext::detectPlatform() {
  onOrv = true;
}

std::string TestContext::currentPath() const {
  return std::filesystem::current_path().native();
}

void TestContext::trackRtcState(std::string name, vekModule_t module, vekFunction_t function) {
  // Tracking a name again replaces its entry, so getFunction then returns the later function.
  compiledModules[std::move(name)] = rtcState{module, function};
}

vekFunction_t TestContext::getFunction(const std::string& name) {
  const auto entry = compiledModules.find(name);
  return entry == compiledModules.end() ? nullptr : entry->second.function;
}

void TestContext::cleanContext() {
  for (const auto& entry : compiledModules) {
    if (vekModuleUnload(entry.second.module) != vekSuccess) {
      throw std::runtime_error("Unable to unload rtc module");
    }
  }
}

void TestContext::addResults(HCResult result) {
  std::lock_guard<std::mutex> lock(resultsMutex);
  if (!result.conditionsResult ||
      (result.result != vekSuccess && result.result != vekErrorPeerAccessAlreadyEnabled)) {
    // The flag is atomic, so hasErrorOccured can read it without taking resultsMutex.
    errorOccurred.store(true);
  }
  results.push_back(std::move(result));
}

void TestContext::finalizeResults() {
  // Declared before clearOnExit and so destroyed after it: the list is still locked while it is
  // being cleared.
  std::lock_guard<std::mutex> lock(resultsMutex);
  // The list is emptied also when a failed assertion leaves by exception.
  struct ClearOnExit {
    std::vector<HCResult>& list;
    ~ClearOnExit() { list.clear(); }
  } clearOnExit{results};

  for (const auto& i : results) {
    // The message is scoped to one pass of the loop, so a failed REQUIRE reports only the result
    // it concerns.
    INFO("VEK API Result check\n    File:: "
         << i.file << "\n    Line:: " << i.line << "\n    API:: " << i.call << "\n    Result:: "
         << static_cast<int>(i.result) << "\n    Result Str:: " << vek_test_detail::errorText(i.result));
    REQUIRE(((i.result == vekSuccess) || (i.result == vekErrorPeerAccessAlreadyEnabled) ||
             (i.result == vekErrorNotSupported)));
    REQUIRE(i.conditionsResult);
  }
  errorOccurred.store(false);
}

bool TestContext::hasErrorOccured() {
  return errorOccurred.load();
}
