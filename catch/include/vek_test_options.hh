// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The harness's own command-line options, added to Catch2's parser. Kept
// apart from main so that the parser can be fuzzed as the suite builds it.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_OPTIONS_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_OPTIONS_HH

#include <catch2/internal/catch_clara.hpp>

struct CmdOptions;

// `cli` with the harness's options added, each bound to a field of `options`.
Catch::Clara::Parser withHarnessOptions(Catch::Clara::Parser cli, CmdOptions& options);

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_OPTIONS_HH
