// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels of the kernel language's primitives (language_kernels.cc): atomics,
// fences, block votes and warps. What each item contributes is a function
// the host's model calls too.
#ifndef VEK_EMU_TESTS_BLOCKPATH_LANGUAGE_KERNELS_H
#define VEK_EMU_TESTS_BLOCKPATH_LANGUAGE_KERNELS_H

#include <cstdint>
#include <type_traits>

#include "vek/vek_runtime.h"

namespace language {

enum Atomic : int { kAdd, kSub, kMin, kMax, kExch, kCas, kAnd, kOr, kXor, kInc, kDec, kAtomicCount };

// The limit of atomicInc and atomicDec.
constexpr unsigned kWrapLimit = 37;

// Item g's operand for `op`: varied, negative for signed minima, one bit per
// item for the bitwise operations.
template <typename T>
T atomicOperand(int op, uint64_t g) {
  if constexpr (std::is_integral<T>::value) {
    switch (op) {
      case kMin:
      case kMax: {
        const uint64_t spread = (g * 2654435761u) % 100003;
        if (std::is_signed<T>::value) return T(int64_t(spread) - 50000);
        return T(spread + (sizeof(T) == 8 ? (uint64_t(1) << 40) : 0));
      }
      case kAnd:
        return T(~(T(1) << (g % (8 * sizeof(T)))));
      case kOr:
      case kXor:
        return T(T(1) << (g * 7 % (8 * sizeof(T))));
      case kInc:
      case kDec:
        return T(kWrapLimit);
    }
  }
  if (op == kExch) return T(g + 7);
  return T(g % 5 + 1);
}

}  // namespace language

// Every item applies `op` with its operand once to *global (shared by all
// blocks) and once to a __shared__ counter that item 0 sets to `init`:
// oldGlobal[g] and oldShared[g] get the values returned, blockFinal[b]
// the shared counter's last value.
template <typename T>
__global__ void atomicContention(int op, T init, T* global, T* oldGlobal, T* oldShared, T* blockFinal);

// Item 0 of each even block publishes `n` values and then its flag behind
// __threadfence(); item 0 of the odd block after it waits for the flag (at
// most `timeoutTicks` of wall_clock64) and sums what it reads. got[b/2] is
// the sum, or -1 when the wait timed out.
__global__ void fenceHandoff(int* data, int* flags, long long* got, int n, long long timeoutTicks);

// `rounds` times: __syncthreads_count, _and and _or of predicate
// pred[(g + r * 7) % total]; out[g * rounds + r] = count * 4 + and * 2 + or.
__global__ void blockVotes(const int* pred, int total, int rounds, int* out);

// Rounds until no item of the block has in[g] > round:
// out[g] = the block's largest input.
__global__ void voteUntil(const int* in, int* out);

enum WarpPrimitive : int { kBallot, kAll, kAny, kShfl, kShflUp, kShflDown, kShflXor, kSyncwarp, kActiveMask };
// out[g] = the primitive's result for item g with value in[g], mask
// `mask` (0: __activemask()), the shuffle's operand and width; items whose
// lane the mask does not name write -7 and return.
template <typename T>
__global__ void warpPrimitive(int prim, const T* in, T* out, unsigned mask, int operand, int width);

// Lanes at or past `leave` of each warp return; the rest call __syncwarp()
// with `mask`.
__global__ void warpLeaves(unsigned mask, unsigned leave, int* out);

// Lanes below `split` call __syncwarp() for the whole warp; the others wait
// at __syncthreads() (mode 0) or in __syncwarp() with a mask that also
// names lane split-1 (1): neither group can complete. Mode 2: each half
// waits for its own lanes only, and both go on; out[t] = 1.
__global__ void warpSplit(int mode, unsigned split, int* out);

#endif  // VEK_EMU_TESTS_BLOCKPATH_LANGUAGE_KERNELS_H
