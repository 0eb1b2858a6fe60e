// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warps: warpSize consecutive work-items of a block (linear index, x
// fastest). Every primitive but __activemask is a synchronisation point of
// the items its mask names; on fibers libvek waits for exactly those items
// (exec/warp.cc). vekcc's block pass turns full-mask calls in uniform code
// into barriers of the block.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_WARP_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_WARP_H

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "vek/detail/kernel_language.h"

// The shuffles' source rule, as libvek applies it to the caller's lane.
enum __vekShuffleMode {
  __vekShuffleIndex = 0,
  __vekShuffleUp = 1,
  __vekShuffleDown = 2,
  __vekShuffleXor = 3
};
VEK_API VEK_CONVERGENT uint64_t __vek_warp_shuffle(uint32_t mask, uint64_t value, int mode, int operand,
                                                   int width);
VEK_API VEK_CONVERGENT uint32_t __vek_warp_ballot(uint32_t mask, int predicate);
VEK_API VEK_CONVERGENT void __vek_warp_sync(uint32_t mask);
// Block functions' side (vekcc's block pass): the thread's slots, one per
// item of a block, and the report of a full mask in a partial warp.
VEK_API uint64_t* __vek_block_warp_slots(void);
VEK_API void __vek_block_warp_partial(int op, uint32_t mask);

inline constexpr int warpSize = 32;

namespace __vek {

template <typename T>
constexpr bool kShuffleType = (std::is_integral<T>::value || std::is_floating_point<T>::value) &&
                              !std::is_same<T, bool>::value && sizeof(T) <= 8;

template <typename T>
VEK_CONVERGENT inline std::enable_if_t<kShuffleType<T>, T> shuffle(uint32_t mask, T value, int mode,
                                                                   int operand, int width) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof(T));
  bits = __vek_warp_shuffle(mask, bits, mode, operand, width);
  T out;
  memcpy(&out, &bits, sizeof(T));
  return out;
}

}  // namespace __vek

// The lanes of the caller's warp that the block has (all 32 but in a last,
// partial warp). Not a synchronisation point.
inline uint32_t __activemask() {
  const __vek::WorkItem* wi = __vek_current_item();
  const uint32_t items = wi->bdim.x * wi->bdim.y * wi->bdim.z;
  const uint32_t self = wi->tid.x + wi->bdim.x * (wi->tid.y + wi->bdim.y * wi->tid.z);
  const uint32_t lanes = items - (self & ~31u);
  return lanes >= 32 ? ~0u : (1u << lanes) - 1;
}

VEK_CONVERGENT inline void __syncwarp(uint32_t mask = 0xffffffffu) {
  __vek_warp_sync(mask);
}
VEK_CONVERGENT inline uint32_t __ballot_sync(uint32_t mask, int predicate) {
  return __vek_warp_ballot(mask, predicate);
}
VEK_CONVERGENT inline int __all_sync(uint32_t mask, int predicate) {
  return __vek_warp_ballot(mask, predicate) == mask;
}
VEK_CONVERGENT inline int __any_sync(uint32_t mask, int predicate) {
  return __vek_warp_ballot(mask, predicate) != 0;
}

template <typename T>
VEK_CONVERGENT inline T __shfl_sync(uint32_t mask, T value, int srcLane, int width = warpSize) {
  return __vek::shuffle(mask, value, __vekShuffleIndex, srcLane, width);
}
template <typename T>
VEK_CONVERGENT inline T __shfl_up_sync(uint32_t mask, T value, unsigned delta, int width = warpSize) {
  return __vek::shuffle(mask, value, __vekShuffleUp, static_cast<int>(delta), width);
}
template <typename T>
VEK_CONVERGENT inline T __shfl_down_sync(uint32_t mask, T value, unsigned delta, int width = warpSize) {
  return __vek::shuffle(mask, value, __vekShuffleDown, static_cast<int>(delta), width);
}
template <typename T>
VEK_CONVERGENT inline T __shfl_xor_sync(uint32_t mask, T value, int laneMask, int width = warpSize) {
  return __vek::shuffle(mask, value, __vekShuffleXor, laneMask, width);
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_WARP_H
