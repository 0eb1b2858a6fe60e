// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The block runner's side of warp primitives: which groups are complete,
// their results, and why a group that cannot complete is stuck.
#include "exec/warp_groups.h"

#include <cstdio>

namespace vekemu {

std::string maskText(uint32_t v) {
  // Eight zero-padded digits after "0x" plus the terminator take 11 bytes, so the buffer always
  // suffices.
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string lanesText(uint32_t bits) {
  // Lanes come out in ascending order: 0x15 gives "0, 2, 4", and 0 gives an empty string.
  std::string out;
  for (uint32_t l = 0; l < kWarpSize; ++l) {
    if (!(bits & (1u << l))) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(l);
  }
  return out;
}

uint32_t releaseWarpGroups(const std::vector<std::unique_ptr<ItemFiber>>& items, uint32_t n,
                           const ItemFiber** stuck, std::string* why) {
  uint32_t released = 0;
  const ItemFiber* first = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const ItemFiber& f = *items[i];
    // Releasing a group marks its members ready, so later lanes of that group are skipped here and
    // not counted twice.
    if (f.state != ItemState::AtWarp || f.warp.ready) continue;
    // Rounding down relies on kWarpSize being a power of two: item 37 has base 32 and is lane 5.
    // Masks must name only lanes that have an item, as items[base + l] is not bounds-checked.
    const uint32_t base = i & ~(kWarpSize - 1);
    const uint32_t mask = f.warp.mask;
    bool complete = true;
    uint64_t ballot = 0;
    for (uint32_t l = 0; l < kWarpSize && complete; ++l) {
      if (!(mask & (1u << l))) continue;
      const ItemFiber& g = *items[base + l];
      complete = g.state == ItemState::AtWarp && g.warp.mask == mask && g.warp.kind == f.warp.kind;
      // Lanes 0 and 2 with nonzero values give ballot 0x5.
      if (complete && g.warp.value) ballot |= 1u << l;
    }
    if (!complete) {
      if (!first) first = &f;
      continue;
    }
    for (uint32_t l = 0; l < kWarpSize; ++l) {
      if (!(mask & (1u << l))) continue;
      ItemFiber& g = *items[base + l];
      const WarpOp kind = static_cast<WarpOp>(g.warp.kind);
      // Only result is written, so each value stays readable whatever the lane order. A shuffle's
      // source indexes items directly, not a lane relative to base.
      g.warp.result = kind == WarpOp::Ballot    ? ballot
                      : kind == WarpOp::Shuffle ? items[g.warp.source]->warp.value
                                                : 0;
      g.warp.ready = true;
      ++released;
    }
  }
  // An incomplete group is no error while another was released: those items can run on and may
  // still join it. With nobody waiting unreleased, stuck and why stay untouched.
  if (released || !first) return released;
  // Everyone has stopped and this group still misses someone.
  const uint32_t base = first->index & ~(kWarpSize - 1);
  uint32_t ended = 0, atBarrier = 0;
  std::string elsewhere;
  for (uint32_t l = 0; l < kWarpSize; ++l) {
    if (!(first->warp.mask & (1u << l))) continue;
    const ItemFiber& g = *items[base + l];
    if (g.state == ItemState::Done) ended |= 1u << l;
    if (g.state == ItemState::AtBarrier) atBarrier |= 1u << l;
    // Only the lowest lane waiting in a different primitive or mask is described.
    if (g.state == ItemState::AtWarp &&
        (g.warp.mask != first->warp.mask || g.warp.kind != first->warp.kind) && elsewhere.empty())
      elsewhere =
          "lane " + std::to_string(l) + " waits in " + g.warp.name + " with mask " + maskText(g.warp.mask);
  }
  std::string missing;
  auto add = [&](const std::string& part) { missing += (missing.empty() ? "" : "; ") + part; };
  if (ended) add("lane(s) " + lanesText(ended) + " ended");
  if (atBarrier) add("lane(s) " + lanesText(atBarrier) + " wait at __syncthreads()");
  if (!elsewhere.empty()) add(elsewhere);
  *stuck = first;
  *why = std::string(first->warp.name) + " with mask " + maskText(first->warp.mask) + " in warp " +
         std::to_string(first->index / kWarpSize) + " cannot complete: " + missing +
         " (divergent warp primitive)";
  return 0;
}

}  // namespace vekemu
