// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The counters behind __syncthreads_count/and/or (vek/detail/block_votes.h):
// per thread, since a block runs on one, and cleared as each block starts.
#include "exec/block_votes.h"

#include <cstring>

namespace vekemu {

namespace {
thread_local uint64_t tBlockVotes[4] __attribute__((tls_model("initial-exec")));
}  // namespace

void resetBlockVotes() {
  std::memset(tBlockVotes, 0, sizeof tBlockVotes);
}

}  // namespace vekemu

VEK_API uint64_t* __vek_block_votes(void) {
  return vekemu::tBlockVotes;
}

VEK_API uint32_t __vek_block_vote_total(const uint64_t* counter) {
  return static_cast<uint32_t>(__atomic_load_n(counter, __ATOMIC_RELAXED));
}
