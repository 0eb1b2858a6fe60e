// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "memory/memory_use.h"

namespace vekemu {

namespace {

std::shared_mutex& useMutex() {
  static std::shared_mutex* m = new std::shared_mutex;  // exit handlers may still copy
  return *m;
}

}  // namespace

std::shared_lock<std::shared_mutex> useDeviceMemory() {
  return std::shared_lock<std::shared_mutex>(useMutex());
}

std::unique_lock<std::shared_mutex> unmapDeviceMemory() {
  return std::unique_lock<std::shared_mutex>(useMutex());
}

}  // namespace vekemu
