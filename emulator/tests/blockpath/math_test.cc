// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The kernel language's arithmetic follows the GPU rules, on whichever way
// this program runs kernels: float and double min and max are fmin and fmax
// (one NaN gives the number, on either side), with -0 below +0 whatever the
// order; __saturatef clamps to [+0, 1] and makes NaN +0; the rest equal the
// host's IEEE functions, denormals kept. Compared bit for bit, any NaN with
// any NaN.
#include <catch2/catch_test_macros.hpp>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "device_array.h"
#include "launch_log.h"
#include "math_kernels.h"

using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

template <typename T>
std::vector<T> specialValues() {
  using L = std::numeric_limits<T>;
  return {L::quiet_NaN(),   -L::quiet_NaN(), L::infinity(), -L::infinity(), T(0),  -T(0),  L::denorm_min(),
          -L::denorm_min(), L::min(),        -L::min(),     T(1),           T(-1), T(0.5), T(2),
          T(3.25),          L::max(),        -L::max()};
}

template <typename T>
bool same(T got, T want) {
  if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
  return std::memcmp(&got, &want, sizeof got) == 0;
}

template <typename T>
std::string show(T v) {
  std::ostringstream s;
  s.precision(std::numeric_limits<T>::max_digits10);
  s << v;
  return s.str();
}

// The GPU rule for min and max: fmin and fmax, but -0 < +0.
template <typename T>
T gpuMin(T a, T b) {
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return std::fmin(a, b);
}
template <typename T>
T gpuMax(T a, T b) {
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return std::fmax(a, b);
}

float gpuSaturate(float x) {
  if (!(x > 0.0f)) return 0.0f;  // NaN, -0 and below
  return x < 1.0f ? x : 1.0f;
}

// Every pair of the values, as two operand arrays.
template <typename T>
void allPairs(std::vector<T>* a, std::vector<T>* b) {
  const std::vector<T> v = specialValues<T>();
  for (T x : v)
    for (T y : v) {
      a->push_back(x);
      b->push_back(y);
    }
}

}  // namespace

TEST_CASE(
    "The kernel language's float arithmetic follows the GPU rules for NaN, infinities, zeros and denormals",
    "[math]") {
  std::vector<float> a, b;
  allPairs(&a, &b);
  const int n = static_cast<int>(a.size());
  DeviceArray<float> da(a), db(b), dout(a.size() * kMathFloatResults, 12345.0f);
  const Launched run =
      launchLogged(mathFloat, dim3((n + 63) / 64), dim3(64), 0, da.get(), db.get(), dout.get(), n);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.sync == vekSuccess);
  CHECK(blockpath::loggedPath(run.log, "mathFloat") == blockpath::uniformPath());
  const std::vector<float> got = dout.read();
  const char* names[kMathFloatResults] = {"min",    "max",        "fminf",  "fmaxf",  "__saturatef",
                                          "rsqrtf", "__fdividef", "__expf", "__logf", "__sinf",
                                          "__cosf", "__powf",     "abs"};
  size_t bad = 0;
  for (int i = 0; i < n; ++i) {
    const float x = a[i], y = b[i];
    const float want[kMathFloatResults] = {
        gpuMin(x, y), gpuMax(x, y), fminf(x, y), fmaxf(x, y), gpuSaturate(x), 1.0f / sqrtf(x), x / y,
        expf(x),      logf(x),      sinf(x),     cosf(x),     powf(x, y),     std::fabs(x)};
    for (int r = 0; r < kMathFloatResults; ++r) {
      const float g = got[size_t(i) * kMathFloatResults + r];
      if (same(g, want[r])) continue;
      ++bad;
      const bool unary = r == kSaturate || r == kRsqrtf || (r >= kFastExp && r <= kFastCos) || r == kAbsF;
      UNSCOPED_INFO(names[r] << "(" << show(x) << (unary ? "" : ", " + show(y)) << ") = " << show(g)
                             << ", want " << show(want[r]));
    }
  }
  CHECK(bad == 0);
}

TEST_CASE("The kernel language's double min, max, rsqrt and abs follow the GPU rules", "[math]") {
  std::vector<double> a, b;
  allPairs(&a, &b);
  const int n = static_cast<int>(a.size());
  DeviceArray<double> da(a), db(b), dout(a.size() * kMathDoubleResults, 12345.0);
  const Launched run =
      launchLogged(mathDouble, dim3((n + 63) / 64), dim3(64), 0, da.get(), db.get(), dout.get(), n);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.sync == vekSuccess);
  const std::vector<double> got = dout.read();
  const char* names[kMathDoubleResults] = {"min", "max", "rsqrt", "abs"};
  size_t bad = 0;
  for (int i = 0; i < n; ++i) {
    const double x = a[i], y = b[i];
    const double want[kMathDoubleResults] = {gpuMin(x, y), gpuMax(x, y), 1.0 / std::sqrt(x), std::fabs(x)};
    for (int r = 0; r < kMathDoubleResults; ++r) {
      const double g = got[size_t(i) * kMathDoubleResults + r];
      if (same(g, want[r])) continue;
      ++bad;
      UNSCOPED_INFO(names[r] << "(" << show(x) << (r == kRsqrt || r == kAbsD ? "" : ", " + show(y))
                             << ") = " << show(g) << ", want " << show(want[r]));
    }
  }
  CHECK(bad == 0);
}
