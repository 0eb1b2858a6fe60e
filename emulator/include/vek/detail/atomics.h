// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Device atomics and memory fences of the kernel language. Blocks run in
// parallel on several host threads, so every operation is a real host
// atomic (relaxed, as GPU atomics are) that returns the old value.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_ATOMICS_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_ATOMICS_H

#include <stdint.h>

#include <type_traits>

#include "vek/detail/kernel_language.h"

namespace __vek {

template <typename T>
struct NoDeduce {
  using type = T;
};
template <typename T>
using Operand = typename NoDeduce<T>::type;

// The integer types GPU dialects give atomics: 32 and 64 bits, both signs.
template <typename T>
constexpr bool kAtomicInt =
    std::is_integral<T>::value && !std::is_same<T, bool>::value && (sizeof(T) == 4 || sizeof(T) == 8);
template <typename T>
constexpr bool kAtomicFloat = std::is_same<T, float>::value || std::is_same<T, double>::value;
template <typename T>
using IfInt = std::enable_if_t<kAtomicInt<T>, T>;
template <typename T>
using IfUnsigned = std::enable_if_t<kAtomicInt<T> && std::is_unsigned<T>::value, T>;
template <typename T>
using IfIntOrFloat = std::enable_if_t<kAtomicInt<T> || kAtomicFloat<T>, T>;

// Read-modify-write by compare-and-swap, for what the host has no single
// instruction for (min, max, wrapping increments, floating-point add).
template <typename T, typename F>
inline T atomicUpdate(T* p, F next) {
  T old;
  __atomic_load(p, &old, __ATOMIC_RELAXED);
  T want = next(old);
  while (!__atomic_compare_exchange(p, &old, &want, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    want = next(old);
  return old;
}

}  // namespace __vek

template <typename T>
inline __vek::IfIntOrFloat<T> atomicAdd(T* p, __vek::Operand<T> v) {
  if constexpr (__vek::kAtomicFloat<T>)
    return __vek::atomicUpdate(p, [v](T old) { return old + v; });
  else
    return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
template <typename T>
inline __vek::IfInt<T> atomicSub(T* p, __vek::Operand<T> v) {
  return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED);
}
template <typename T>
inline __vek::IfInt<T> atomicMin(T* p, __vek::Operand<T> v) {
  return __vek::atomicUpdate(p, [v](T old) { return v < old ? v : old; });
}
template <typename T>
inline __vek::IfInt<T> atomicMax(T* p, __vek::Operand<T> v) {
  return __vek::atomicUpdate(p, [v](T old) { return v > old ? v : old; });
}
template <typename T>
inline __vek::IfIntOrFloat<T> atomicExch(T* p, __vek::Operand<T> v) {
  T old;
  __atomic_exchange(p, &v, &old, __ATOMIC_RELAXED);
  return old;
}
template <typename T>
inline __vek::IfInt<T> atomicCAS(T* p, __vek::Operand<T> compare, __vek::Operand<T> v) {
  __atomic_compare_exchange_n(p, &compare, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;
}
template <typename T>
inline __vek::IfInt<T> atomicAnd(T* p, __vek::Operand<T> v) {
  return __atomic_fetch_and(p, v, __ATOMIC_RELAXED);
}
template <typename T>
inline __vek::IfInt<T> atomicOr(T* p, __vek::Operand<T> v) {
  return __atomic_fetch_or(p, v, __ATOMIC_RELAXED);
}
template <typename T>
inline __vek::IfInt<T> atomicXor(T* p, __vek::Operand<T> v) {
  return __atomic_fetch_xor(p, v, __ATOMIC_RELAXED);
}
// The GPU's wrapping counters: Inc counts 0..limit and wraps to 0; Dec
// counts down and wraps from 0 (or from above limit) to limit.
template <typename T>
inline __vek::IfUnsigned<T> atomicInc(T* p, __vek::Operand<T> limit) {
  return __vek::atomicUpdate(p, [limit](T old) { return old >= limit ? T(0) : T(old + 1); });
}
template <typename T>
inline __vek::IfUnsigned<T> atomicDec(T* p, __vek::Operand<T> limit) {
  return __vek::atomicUpdate(p, [limit](T old) { return old == 0 || old > limit ? limit : T(old - 1); });
}

// A block's work-items share one host thread, so ordering them needs only
// the compiler's fence; other blocks and the host need the processor's.
inline void __threadfence_block() {
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_system() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_ATOMICS_H
