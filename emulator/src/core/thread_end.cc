// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/thread_end.h"

#include <algorithm>
#include <vector>

namespace vekemu {

namespace {

std::vector<void (*)()>& threadList() {
  thread_local std::vector<void (*)()> list;
  return list;
}

}  // namespace

void atThreadEnd(void (*fn)()) {
  std::vector<void (*)()>& list = threadList();
  if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
}

void runThreadEnd() {
  std::vector<void (*)()>& list = threadList();
  while (!list.empty()) {
    void (*fn)() = list.back();
    list.pop_back();
    fn();
  }
}

}  // namespace vekemu
