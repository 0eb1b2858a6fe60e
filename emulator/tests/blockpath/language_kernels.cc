// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "language_kernels.h"

using namespace language;

namespace {

template <typename T>
__device__ T applyAtomic(int op, T* p, T v) {
  // Only add and exchange work for every T, floating point included, so they stand outside the
  // integral branch.
  switch (op) {
    case kAdd:
      return atomicAdd(p, v);
    case kExch:
      return atomicExch(p, v);
  }
  if constexpr (std::is_integral<T>::value) {
    switch (op) {
      case kSub:
        return atomicSub(p, v);
      case kMin:
        return atomicMin(p, v);
      case kMax:
        return atomicMax(p, v);
      case kCas: {
        // An atomic add built from compare-and-swap. The first read is only a guess: when another
        // item has changed *p meanwhile, the swap fails and returns the current value, which
        // becomes the next guess. With seen 5, v 3 and *p already 9, the first try returns 9 and
        // the second stores 12 and returns 9.
        T seen = *const_cast<volatile T*>(p);
        for (;;) {
          const T old = atomicCAS(p, seen, T(seen + v));
          if (old == seen) return old;
          seen = old;
        }
      }
      case kAnd:
        return atomicAnd(p, v);
      case kOr:
        return atomicOr(p, v);
      case kXor:
        return atomicXor(p, v);
    }
    // A signed T asked for kInc or kDec skips this and reaches the trap.
    if constexpr (std::is_unsigned<T>::value) {
      if (op == kInc) return atomicInc(p, v);
      if (op == kDec) return atomicDec(p, v);
    }
  }
  // Reached when T does not support op, such as kMin on a float, so a wrong pairing stops the item
  // instead of returning an undefined value.
  __builtin_trap();
}

__device__ inline unsigned linearItem() {
  return (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}

}  // namespace

template <typename T>
__global__ void atomicContention(int op, T init, T* global, T* oldGlobal, T* oldShared, T* blockFinal) {
  __shared__ T counter;
  const uint64_t g = uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  // One item sets the counter, and the barrier keeps the others from applying their operation
  // before it is set.
  if (threadIdx.x == 0) counter = init;
  __syncthreads();
  const T v = atomicOperand<T>(op, g);
  oldGlobal[g] = applyAtomic(op, global, v);
  oldShared[g] = applyAtomic(op, &counter, v);
  // Without this wait item 0 could copy the counter before the other items have applied theirs.
  __syncthreads();
  if (threadIdx.x == 0) blockFinal[blockIdx.x] = counter;
}

// The template's body is in this source file, so each type a caller launches needs an
// instantiation here.
template __global__ void atomicContention<int>(int, int, int*, int*, int*, int*);
template __global__ void atomicContention<unsigned>(int, unsigned, unsigned*, unsigned*, unsigned*,
                                                    unsigned*);
template __global__ void atomicContention<long long>(int, long long, long long*, long long*, long long*,
                                                     long long*);
template __global__ void atomicContention<unsigned long long>(int, unsigned long long, unsigned long long*,
                                                              unsigned long long*, unsigned long long*,
                                                              unsigned long long*);
template __global__ void atomicContention<float>(int, float, float*, float*, float*, float*);
template __global__ void atomicContention<double>(int, double, double*, double*, double*, double*);

__global__ void fenceHandoff(int* data, int* flags, long long* got, int n, long long timeoutTicks) {
  if (threadIdx.x != 0) return;
  const unsigned pair = blockIdx.x / 2;
  int* mine = data + size_t(pair) * n;
  if (blockIdx.x % 2 == 0) {
    // Pair 2 with n = 4 writes 2000 to 2003, so its consumer should sum 8006.
    for (int i = 0; i < n; ++i) mine[i] = int(pair) * 1000 + i;
    // Makes the data visible before the flag; otherwise the consumer could see the flag set and
    // still read old values.
    __threadfence();
    *const_cast<volatile int*>(&flags[pair]) = 1;
    return;
  }
  const uint64_t until = wall_clock64() + uint64_t(timeoutTicks);
  // The volatile read loads the flag again on each pass, so the loop can notice the producer's
  // store.
  while (*const_cast<volatile int*>(&flags[pair]) == 0) {
    if (wall_clock64() > until) {
      got[pair] = -1;
      return;
    }
  }
  // Keeps the data reads below from being ordered before the flag read that ended the wait.
  __threadfence();
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += const_cast<volatile int*>(mine)[i];
  got[pair] = sum;
}

__global__ void blockVotes(const int* pred, int total, int rounds, int* out) {
  const unsigned items = blockDim.x * blockDim.y * blockDim.z;
  const unsigned g = blockIdx.x * items + linearItem();
  for (int r = 0; r < rounds; ++r) {
    // The predicate window moves by 7 each round and wraps at total, which must not be zero.
    const int p = pred[(g + unsigned(r) * 7) % unsigned(total)];
    const int count = __syncthreads_count(p);
    const int all = __syncthreads_and(p);
    const int any = __syncthreads_or(p);
    // The two low bits hold the and and or votes, the rest the count. In a block of 32, 10 nonzero
    // predicates give 41 and 32 give 131.
    out[size_t(g) * rounds + r] = count * 4 + (all ? 2 : 0) + (any ? 1 : 0);
  }
}

__global__ void voteUntil(const int* in, int* out) {
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  // Each item counts for itself, but the vote returns the same answer to the whole block, so all
  // leave in the same round. Inputs 2, 0 and 5 end at 5; a block with no positive input ends at 0.
  int round = 0;
  while (__syncthreads_or(in[g] > round)) ++round;
  out[g] = round;
}

template <typename T>
__global__ void warpPrimitive(int prim, const T* in, T* out, unsigned mask, int operand, int width) {
  __shared__ T exchange[1024];
  const unsigned t = linearItem();
  const unsigned g = blockIdx.x * blockDim.x * blockDim.y * blockDim.z + t;
  const unsigned m = mask ? mask : __activemask();
  const T v = in[g];
  // Bit t % 32 is the item's lane in its warp, so item 35 tests bit 3. Items left out return
  // before the switch and do not take part in the primitive.
  if (!(m >> (t % 32) & 1u)) {
    out[g] = T(-7);  // not in this warp's group
    return;
  }
  T r{};
  switch (prim) {
    case kBallot:
      r = T(__ballot_sync(m, v != T(0)));
      break;
    case kAll:
      r = T(__all_sync(m, v != T(0)));
      break;
    case kAny:
      r = T(__any_sync(m, v != T(0)));
      break;
    case kShfl:
      r = __shfl_sync(m, v, operand, width);
      break;
    case kShflUp:
      r = __shfl_up_sync(m, v, unsigned(operand), width);
      break;
    case kShflDown:
      r = __shfl_down_sync(m, v, unsigned(operand), width);
      break;
    case kShflXor:
      r = __shfl_xor_sync(m, v, operand, width);
      break;
    case kSyncwarp:
      // The neighbour's value through shared memory: right only when the
      // warp waits for it.
      exchange[t] = v;
      __syncwarp(m);
      // Pairs lanes 0 and 1, 2 and 3 and so on; both lanes of a pair must be in m, or the entry
      // read was never written.
      r = exchange[t ^ 1u];
      break;
    case kActiveMask:
      r = T(__activemask());
      break;
  }
  out[g] = r;
}

template __global__ void warpPrimitive<int>(int, const int*, int*, unsigned, int, int);
template __global__ void warpPrimitive<long long>(int, const long long*, long long*, unsigned, int, int);
template __global__ void warpPrimitive<double>(int, const double*, double*, unsigned, int, int);

__global__ void warpLeaves(unsigned mask, unsigned leave, int* out) {
  const unsigned t = linearItem();
  // With leave = 20, lanes 20 to 31 never reach the sync and their out entries stay as they were.
  if (t % 32 >= leave) return;
  __syncwarp(mask);
  out[t] = 1;
}

__global__ void warpSplit(int mode, unsigned split, int* out) {
  const unsigned t = linearItem();
  if (t % 32 < split) {
    __syncwarp(mode == 2 ? ~(~0u << split) : ~0u);
  } else if (mode == 0) {
    __syncthreads();
  } else {
    // With split = 8, mode 2 waits on 0xffffff00 here and 0xff above, two masks with no lane in
    // common. Mode 1 uses 0xffffff80, which adds lane 7. A split from 1 to 31 keeps both groups
    // populated and the shift counts valid.
    __syncwarp(mode == 2 ? ~0u << split : ~0u << (split - 1));
  }
  out[t] = 1;
}
