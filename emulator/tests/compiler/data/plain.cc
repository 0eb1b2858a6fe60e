// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Host code only: vekcc compiles it as it is.
#include "vek/vek_runtime.h"

int plain_answer() {
  return 42;
}
