// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/threads.h"

#include <utility>

namespace vekemu {

std::thread startRuntimeThread(std::function<void()> body) {
  return std::thread([body = std::move(body)] { body(); });
}

}  // namespace vekemu
