// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "device/peer_access.h"

#include <climits>
#include <mutex>
#include <set>
#include <utility>

namespace vekemu {

namespace {

struct PeerTable {
  std::mutex mu;
  std::set<std::pair<int, int>> enabled;  // (device, peer)
};

PeerTable& table() {
  // Never destroyed: a runtime thread may still ask at exit.
  static auto* t = new PeerTable;
  return *t;
}

}  // namespace

bool enablePeerAccess(int device, int peer) {
  PeerTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.enabled.insert({device, peer}).second;
}

bool disablePeerAccess(int device, int peer) {
  PeerTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.enabled.erase({device, peer}) != 0;
}

void forgetPeerAccess(int device) {
  PeerTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.enabled.erase(t.enabled.lower_bound({device, INT_MIN}), t.enabled.upper_bound({device, INT_MAX}));
}

}  // namespace vekemu
