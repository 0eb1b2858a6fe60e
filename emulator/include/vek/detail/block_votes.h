// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Barriers that reduce a predicate over the block: __syncthreads_count,
// __syncthreads_and, __syncthreads_or. Built on __syncthreads() alone, so
// the block pass treats them as the barriers they are and uniform kernels
// keep their block function.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_BLOCK_VOTES_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_BLOCK_VOTES_H

#include <stdint.h>

#include "vek/detail/kernel_language.h"

// Four counters of the running block, zeroed by libvek when the block starts.
VEK_API uint64_t* __vek_block_votes(void);
// A vote's total after its barrier. vekcc's block pass knows the result is
// the same for every item, so a loop a vote ends keeps its block function.
VEK_API uint32_t __vek_block_vote_total(const uint64_t* counter);

namespace __vek {

// Vote k adds into counter k % 3, and the block's first arrival at vote k
// clears counter (k + 1) % 3: everyone read that one (vote k - 2) before
// vote k - 1's barrier, and nobody adds to it before vote k's. Counter 3
// numbers the arrivals, which gives every item its k without private state.
VEK_CONVERGENT inline uint32_t blockVoteCount(int predicate) {
  uint64_t* votes = __vek_block_votes();
  const WorkItem* wi = __vek_current_item();
  const uint64_t items = uint64_t(wi->bdim.x) * wi->bdim.y * wi->bdim.z;
  const uint64_t arrival = __atomic_fetch_add(&votes[3], 1, __ATOMIC_RELAXED);
  const uint64_t vote = arrival / items;
  uint64_t* counter = &votes[vote % 3];
  if (predicate) __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
  if (arrival % items == 0) __atomic_store_n(&votes[(vote + 1) % 3], 0, __ATOMIC_RELAXED);
  __vek_syncthreads();
  return __vek_block_vote_total(counter);
}

}  // namespace __vek

VEK_CONVERGENT inline int __syncthreads_count(int predicate) {
  return static_cast<int>(__vek::blockVoteCount(predicate));
}
VEK_CONVERGENT inline int __syncthreads_and(int predicate) {
  const __vek::WorkItem* wi = __vek_current_item();
  return __vek::blockVoteCount(predicate != 0) == wi->bdim.x * wi->bdim.y * wi->bdim.z;
}
VEK_CONVERGENT inline int __syncthreads_or(int predicate) {
  return __vek::blockVoteCount(predicate) != 0;
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_BLOCK_VOTES_H
