// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Invariant checks of the fuzz entry points. They abort, so the fuzzer
// records the input, and the replay test fails on it under any compiler.
#ifndef VEK_EMU_FUZZ_FUZZ_CHECK_H
#define VEK_EMU_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define VEK_FUZZ_CHECK(cond)                                                            \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

#endif  // VEK_EMU_FUZZ_FUZZ_CHECK_H
