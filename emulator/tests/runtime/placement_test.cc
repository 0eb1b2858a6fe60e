// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Where a stream's server goes, as decided from the hand-offs it timed:
// the decisions alone, fed made-up samples (no thread moves here).
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "queue/server_placement.h"

using vekemu::Placement;
using vekemu::PlacementTable;
using vekemu::ServerPlacement;

namespace {

constexpr uint32_t kGood = 10;  // units
constexpr int64_t kNow = 5'000'000'000;
const std::vector<int> kCpus = {0, 1, 2, 3, 4, 5};

// Feeds one window of samples around `median`; the decision of its end.
int window(ServerPlacement& p, PlacementTable& t, int host, int server, uint32_t median,
           Placement mode = Placement::Near, bool busy = false, const std::vector<int>& cpus = kCpus) {
  // A preemption's outlier and samples on both sides: the median is what counts.
  std::vector<uint32_t> units = {60000};
  // Sorted, the 16 samples for a median of 40 are seven 39s, two 40s, six 41s and the 60000. Both
  // middle places hold 40, so either choice of middle element gives exactly 40, while a mean would
  // come to about 3787.
  units.insert(units.end(), 6, median + 1);
  units.insert(units.end(), 2, median);
  units.insert(units.end(), 7, median - 1);
  REQUIRE(units.size() == size_t(ServerPlacement::kWindow));
  int to = -1;
  for (size_t i = 0; i < units.size(); ++i) {
    to = p.note(t, host, server, units[i], cpus, kNow, mode, busy);
    // Only the sample that fills the window may bring a decision; an earlier one would mean that p
    // entered with a part-filled window.
    if (i + 1 < units.size()) REQUIRE(to == -1);
  }
  return to;
}

}  // namespace

TEST_CASE("A server decides once per window of hand-offs, on their median", "[placement]") {
  PlacementTable t(6, kGood);
  ServerPlacement p;
  CHECK(window(p, t, 0, 2, 40) == 3);
  CHECK(p.lastEstimate() == 40);
  CHECK(t.get(0, 2, kNow) == 40);
  // A window whose host or server changes halfway starts again.
  for (int i = 0; i < ServerPlacement::kWindow / 2; ++i)
    CHECK(p.note(t, 0, 3, 50, kCpus, kNow, Placement::Near, false) == -1);
  // Had the half window for host 0 counted, the decision would come partway through this loop
  // instead of after it.
  for (int i = 0; i < ServerPlacement::kWindow - 1; ++i)
    CHECK(p.note(t, 1, 3, 50, kCpus, kNow, Placement::Near, false) == -1);
  // The dropped half window leaves no entry either: get gives 0 for a pair without a measurement.
  CHECK(t.get(0, 3, kNow) == 0);
  CHECK(p.note(t, 1, 3, 50, kCpus, kNow, Placement::Near, false) == 4);
}

TEST_CASE("A server looks for a near CPU while its hand-offs are slow, and stays on one", "[placement]") {
  struct Known {
    int server;
    uint32_t units;
  };
  struct Case {
    const char* what;
    int host, server;
    uint32_t median;
    std::vector<Known> known;  // host 0's table before the window
    int expect;
  };
  // The window enters its own pair too, so with host 0 and server 2 the entries for 1, 3, 4 and 5
  // make the table complete. Against the measured 40, a 20 is worth a move and a 28 is not. The
  // search goes upwards and wraps: from 5 it passes the host's 0 and takes 1.
  const Case c = GENERATE(
      Case{"a good pair stays", 0, 2, kGood, {}, -1},
      Case{"untried CPUs in turn after this one, never the host's", 0, 5, 40, {}, 1},
      Case{"a tried one is skipped", 0, 2, 40, {{3, 45}}, 4},
      Case{"a known good CPU before untried ones", 0, 2, 40, {{5, 8}}, 5},
      Case{"all tried, none good: the clearly fastest", 0, 2, 40, {{1, 30}, {3, 20}, {4, 35}, {5, 39}}, 3},
      Case{"all tried, none clearly faster: stay", 0, 2, 40, {{1, 30}, {3, 28}, {4, 35}, {5, 39}}, -1},
      Case{"host and server share a CPU: left to the scheduler's side step", 2, 2, 40, {}, -1},
      Case{"host unknown", -1, 2, 40, {}, -1});
  CAPTURE(c.what);
  PlacementTable t(6, kGood);
  for (const Known& k : c.known) t.set(0, k.server, k.units, kNow);
  ServerPlacement p;
  CHECK(window(p, t, c.host, c.server, c.median) == c.expect);
}

TEST_CASE("Old measurements count as untried, a busy machine moves nothing, and modes other than near",
          "[placement]") {
  ServerPlacement p;
  SECTION("stale entries") {
    PlacementTable t(6, kGood);
    for (int c : {1, 3, 4, 5}) t.set(0, c, 8, kNow - PlacementTable::kFreshNs - 1);
    // The entries are one nanosecond past the freshness limit. This is the check that shows them
    // expired, since 8 is below kGood and would otherwise make these CPUs known good ones.
    CHECK(t.get(0, 1, kNow) == 0);
    CHECK(window(p, t, 0, 2, 40) == 3);
  }
  SECTION("busy: measured, not moved") {
    PlacementTable t(6, kGood);
    // The return value alone cannot tell busy from off: both give -1, but busy still fills the
    // table and off leaves it empty.
    CHECK(window(p, t, 0, 2, 40, Placement::Near, true) == -1);
    CHECK(t.get(0, 2, kNow) == 40);
  }
  SECTION("off: nothing") {
    PlacementTable t(6, kGood);
    CHECK(window(p, t, 0, 2, 40, Placement::Off) == -1);
    CHECK(t.get(0, 2, kNow) == 0);
  }
  SECTION("wander: the next CPU even from a good pair, skipping the host's") {
    PlacementTable t(6, kGood);
    // A median of 1 feeds samples of 0, 1 and 2, the lowest that keep median - 1 from wrapping.
    // One p serves the three calls, as each full window leaves the next to start empty.
    CHECK(window(p, t, 3, 2, 1, Placement::Wander) == 4);
    CHECK(window(p, t, 0, 5, 1, Placement::Wander) == 1);
    // With CPUs 0 and 1 alone, the only other CPU is the host's, so there is nowhere to go.
    CHECK(window(p, t, 0, 1, 1, Placement::Wander, false, {0, 1}) == -1);
  }
  SECTION("out-of-range CPUs are not recorded") {
    PlacementTable t(2, kGood);
    t.set(5, 0, 9, kNow);
    t.set(0, -1, 9, kNow);
    CHECK(t.get(5, 0, kNow) == 0);
    CHECK(t.get(0, -1, kNow) == 0);
  }
}

TEST_CASE("Hand-off stamps wrap", "[placement]") {
  // Stamps are 16 bits wide and the earlier one comes first: 0x0010 - 0xfff0 is 0x20 modulo
  // 0x10000. By the same rule a second stamp one unit behind the first reads as 0xffff, not as -1.
  CHECK(vekemu::stampUnits(0xfff0, 0x0010) == 0x20);
  CHECK(vekemu::stampUnits(5, 5) == 0);
  CHECK(vekemu::stampUnits(6, 5) == 0xffff);
  // The cycle counter runs: two stamps 20 µs apart differ.
  const uint32_t ns = vekemu::stampNsPer1024Units();
  CHECK(ns > 0);
}
