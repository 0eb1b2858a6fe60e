// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The arithmetic GPU kernels take for granted: min, max and abs for every
// arithmetic type, the float functions of <cmath> (sqrtf, expf, fminf, ...,
// and std::sqrt and friends: the host's IEEE ones), and the fast-math
// spellings of a few, which here are the exact functions.
#ifndef VEK_EMU_INCLUDE_VEK_DETAIL_MATH_H
#define VEK_EMU_INCLUDE_VEK_DETAIL_MATH_H

#include <stdlib.h>

// <cmath> alone: libstdc++'s <math.h> would also put std's float overloads
// (fabs(float), ...) in the global namespace, which programs that include
// this header do not expect of C's functions.
#include <cmath>
#include <type_traits>

namespace __vek {
// Mixed operands (an int and an unsigned, say) take their common type, as
// the dialects' overload sets resolve them.
template <typename A, typename B>
using Common =
    std::enable_if_t<std::is_arithmetic<A>::value && std::is_arithmetic<B>::value, std::common_type_t<A, B>>;
}  // namespace __vek

namespace __vek {
// GPUs' float min and max: a NaN operand gives the other one, whichever side
// it is on (fmin's rule), and -0 is below +0 whatever the order.
template <typename T>
inline T __minNumber(T a, T b) {
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? a : b;
  return b < a ? b : a;
}
template <typename T>
inline T __maxNumber(T a, T b) {
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a < b ? b : a;
}
}  // namespace __vek

template <typename A, typename B>
inline __vek::Common<A, B> min(A a, B b) {
  using T = __vek::Common<A, B>;
  if constexpr (std::is_floating_point<T>::value) {
    return __vek::__minNumber(T(a), T(b));
  } else {
    return T(b) < T(a) ? T(b) : T(a);
  }
}
template <typename A, typename B>
inline __vek::Common<A, B> max(A a, B b) {
  using T = __vek::Common<A, B>;
  if constexpr (std::is_floating_point<T>::value) {
    return __vek::__maxNumber(T(a), T(b));
  } else {
    return T(a) < T(b) ? T(b) : T(a);
  }
}
using std::abs;

inline float rsqrtf(float x) {
  return 1.0f / sqrtf(x);
}
inline double rsqrt(double x) {
  return 1.0 / ::sqrt(x);
}
// Clamped to [+0, 1]: NaN and -0 give +0.
inline float __saturatef(float x) {
  return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
inline float __fdividef(float a, float b) {
  return a / b;
}
inline float __expf(float x) {
  return expf(x);
}
inline float __logf(float x) {
  return logf(x);
}
inline float __sinf(float x) {
  return sinf(x);
}
inline float __cosf(float x) {
  return cosf(x);
}
inline float __powf(float a, float b) {
  return powf(a, b);
}

#endif  // VEK_EMU_INCLUDE_VEK_DETAIL_MATH_H
