// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Process-wide harness state: platform flags, modules compiled at run time,
// and results recorded on worker threads.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_CONTEXT_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_CONTEXT_HH

#include <vek/vek_runtime.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// One runtime result checked on a worker thread.
struct HCResult {
  uint64_t line;
  std::string file;
  vekError_t result;
  std::string call;
  bool conditionsResult;
};

class TestContext {
 public:
  struct rtcState {
    vekModule_t module;
    vekFunction_t function;
  };

  static TestContext& get();

  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  bool isWindows() const { return onWindows; }
  bool isLinux() const { return onLinux; }
  bool isZyn() const { return onZyn; }
  bool isOrv() const { return onOrv; }

  std::string currentPath() const;

  // Overwrites an entry of the same name without unloading its module.
  void trackRtcState(std::string name, vekModule_t module, vekFunction_t function);
  // Null handle when nothing is tracked under the name; never inserts.
  vekFunction_t getFunction(const std::string& name);
  // Unloads every tracked module; throws std::runtime_error on the first failure.
  void cleanContext();

  void addResults(HCResult result);
  void finalizeResults();
  bool hasErrorOccured();

 private:
  TestContext();
  ~TestContext();

  void detectOS();
  void detectPlatform();

  bool onWindows;
  bool onLinux;
  bool onOrv;
  bool onZyn;
  std::unordered_map<std::string, rtcState> compiledModules;
  std::mutex resultsMutex;
  std::vector<HCResult> results;
  std::atomic<bool> errorOccurred;
};

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_CONTEXT_HH
