// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Test cases of every shape the JUnit reporter must list: nested sections
// that fail deep inside or pass, a skip, an unexpected exception, output, a
// generator, and checks that record nothing. junit.probe reads the report.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <iostream>
#include <stdexcept>

#include "vek_test_common.hh"

TEST_CASE("probe_junit_silent_pass") {
  VEK_CHECK(vekSuccess);
}

TEST_CASE("probe_junit_nested") {
  SECTION("outer") {
    SECTION("inner fails") {
      CHECK(1 + 1 == 3);
    }
    SECTION("inner passes") {
      VEK_CHECK(vekSuccess);
    }
  }
  SECTION("sibling passes") {}
}

TEST_CASE("probe_junit_vek_check_fails") {
  VEK_CHECK(vekErrorInvalidValue);
}

TEST_CASE("probe_junit_skip") {
  SKIP("nothing to test here");
}

TEST_CASE("probe_junit_throws") {
  throw std::runtime_error("thrown on purpose");
}

TEST_CASE("probe_junit_output") {
  std::cout << "written to stdout\n";
  std::cerr << "written to stderr\n";
}

TEST_CASE("probe_junit_generator") {
  const int value = GENERATE(1, 2, 3);
  SECTION("per value") {
    CHECK(value != 2);
  }
}
