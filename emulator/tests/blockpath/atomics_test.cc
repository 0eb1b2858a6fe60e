// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Every atomic on every type it has, from all the items of many blocks at
// once (blocks run in parallel) on one global counter and on a __shared__
// counter per block: the exact final values of a host model, and old values
// that prove each update saw the one before it.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "device_array.h"
#include "language_kernels.h"
#include "launch_log.h"

using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;
using namespace language;

namespace {

constexpr unsigned kBlocks = 48;
constexpr unsigned kItems = 128;

const char* const kOpNames[kAtomicCount] = {"atomicAdd",  "atomicSub", "atomicMin", "atomicMax",
                                            "atomicExch", "atomicCAS", "atomicAnd", "atomicOr",
                                            "atomicXor",  "atomicInc", "atomicDec"};

template <typename T>
T hostApply(int op, T x, T v) {
  if constexpr (std::is_integral<T>::value) {
    switch (op) {
      case kSub:
        return T(x - v);
      case kMin:
        return std::min(x, v);
      case kMax:
        return std::max(x, v);
      case kCas:
        return T(x + v);
      case kAnd:
        return T(x & v);
      case kOr:
        return T(x | v);
      case kXor:
        return T(x ^ v);
      case kInc:
        return x >= v ? T(0) : T(x + 1);
      case kDec:
        return x == 0 || x > v ? v : T(x - 1);
    }
  }
  if (op == kExch) return v;
  return T(x + v);
}

template <typename T>
T initialValue(int op) {
  switch (op) {
    case kAnd:
      if constexpr (std::is_integral<T>::value) return T(~T(0));
      break;
    case kMin:
      return std::numeric_limits<T>::max() / 2;
    case kMax:
      return std::is_signed<T>::value ? std::numeric_limits<T>::lowest() / 2 : T(0);
    case kInc:
      return T(0);
    case kDec:
      return T(5);
    case kSub:
      return std::numeric_limits<T>::max() / 2;
    case kExch:
      return T(3);
  }
  return std::is_floating_point<T>::value ? T(0.5) : T(3);
}

template <typename T>
std::string show(T v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Empty when the old values returned to items with `operands`, starting from
// `init`, fit a serial order of the updates that ends at `final`; else why not.
template <typename T>
std::string checkOlds(int op, T init, const std::vector<T>& operands, std::vector<T> olds, T final) {
  const size_t n = operands.size();
  if (op == kExch) {
    // Each item swaps its operand in: the olds and the final value are the
    // initial value and the operands, each once.
    std::vector<T> have = olds, want = operands;
    have.push_back(final);
    want.push_back(init);
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    return have == want ? ""
                        : "the old values and the final value are not the initial value and the operands";
  }
  if (op == kAdd || op == kSub || op == kCas) {
    // Increments are positive: sorted by old value, each update starts where
    // the one before it ended.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return op == kSub ? olds[b] < olds[a] : olds[a] < olds[b]; });
    T at = init;
    for (size_t i : order) {
      if (olds[i] != at)
        return "item " + std::to_string(i) + " saw " + show(olds[i]) + " where the updates before it leave " +
               show(at);
      at = hostApply(op, at, operands[i]);
    }
    return at == final ? "" : "the serial order ends at " + show(at) + ", the counter at " + show(final);
  }
  if (op == kInc || op == kDec) {
    // Every update applies the same step: the olds are its first n iterates.
    std::vector<T> want;
    T at = init;
    for (size_t i = 0; i < n; ++i) {
      want.push_back(at);
      at = hostApply(op, at, operands[0]);
    }
    std::sort(olds.begin(), olds.end());
    std::sort(want.begin(), want.end());
    return olds == want ? "" : "the old values are not the counter's first " + std::to_string(n) + " values";
  }
  // Min, max, and and or: each old is a state the counter passed through,
  // which the final value absorbs. (Xor's states have no such order.)
  if (op == kXor) return "";
  for (size_t i = 0; i < n; ++i)
    if (hostApply(op, olds[i], final) != final)
      return "item " + std::to_string(i) + " saw " + show(olds[i]) + ", which the final value cannot follow";
  return "";
}

struct Case {
  std::string name;
  std::function<void()> run;
};

template <typename T>
Case atomicCase(int op, const char* type) {
  return {std::string(kOpNames[op]) + " on " + type, [op] {
            const size_t total = size_t(kBlocks) * kItems;
            const T init = initialValue<T>(op);
            std::vector<T> operands(total);
            for (size_t g = 0; g < total; ++g) operands[g] = atomicOperand<T>(op, g);
            DeviceArray<T> global(1, init), oldGlobal(total, T(0)), oldShared(total, T(0)),
                blockFinal(kBlocks, T(0));
            const Launched run =
                launchLogged(atomicContention<T>, dim3(kBlocks), dim3(kItems), 0, op, init, global.get(),
                             oldGlobal.get(), oldShared.get(), blockFinal.get());
            INFO("standard error of the launch:\n" << run.log);
            REQUIRE(run.launch == vekSuccess);
            REQUIRE(run.sync == vekSuccess);
            CHECK(blockpath::loggedPath(run.log, "atomicContention") == blockpath::uniformPath());

            T want = init;
            for (size_t g = 0; g < total; ++g) want = hostApply(op, want, operands[g]);
            const T got = global.read()[0];
            if (op != kExch) CHECK(show(got) == show(want));
            CHECK(checkOlds(op, init, operands, oldGlobal.read(), got) == "");

            const std::vector<T> finals = blockFinal.read(), olds = oldShared.read();
            for (unsigned b = 0; b < kBlocks; ++b) {
              CAPTURE(b);
              const auto from = operands.begin() + size_t(b) * kItems;
              const std::vector<T> mine(from, from + kItems);
              T blockWant = init;
              for (T v : mine) blockWant = hostApply(op, blockWant, v);
              if (op != kExch) CHECK(show(finals[b]) == show(blockWant));
              const auto o = olds.begin() + size_t(b) * kItems;
              CHECK(checkOlds(op, init, mine, std::vector<T>(o, o + kItems), finals[b]) == "");
            }
          }};
}

template <typename T>
void addIntegerCases(std::vector<Case>& cases, const char* type) {
  for (int op = 0; op < kAtomicCount; ++op) {
    if ((op == kInc || op == kDec) && !std::is_unsigned<T>::value) continue;
    cases.push_back(atomicCase<T>(op, type));
  }
}

std::vector<Case> allCases() {
  std::vector<Case> c;
  addIntegerCases<int>(c, "int");
  addIntegerCases<unsigned>(c, "unsigned");
  addIntegerCases<long long>(c, "long long");
  addIntegerCases<unsigned long long>(c, "unsigned long long");
  for (int op : {kAdd, kExch}) {
    c.push_back(atomicCase<float>(op, "float"));
    c.push_back(atomicCase<double>(op, "double"));
  }
  return c;
}

}  // namespace

TEST_CASE(
    "Atomics from many blocks at once give the exact totals and old values, in global and shared memory",
    "[language][atomics]") {
  static const std::vector<Case> cases = allCases();
  const size_t i = GENERATE(range(size_t(0), allCases().size()));
  CAPTURE(cases[i].name);
  cases[i].run();
}

TEST_CASE("atomicInc and atomicDec wrap as on a GPU", "[language][atomics]") {
  // limit 37: Inc 37 -> 0, 40 -> 0, 5 -> 6; Dec 0 -> 37, 40 -> 37, 5 -> 4.
  struct Step {
    int op;
    unsigned from, to;
  };
  const Step s = GENERATE(Step{kInc, 37, 0}, Step{kInc, 40, 0}, Step{kInc, 5, 6}, Step{kInc, 36, 37},
                          Step{kDec, 0, 37}, Step{kDec, 40, 37}, Step{kDec, 5, 4}, Step{kDec, 37, 36});
  CAPTURE(kOpNames[s.op], s.from);
  DeviceArray<unsigned> global(1, s.from), oldGlobal(1, 0u), oldShared(1, 0u), blockFinal(1, 0u);
  const Launched run = launchLogged(atomicContention<unsigned>, dim3(1), dim3(1), 0, s.op, s.from,
                                    global.get(), oldGlobal.get(), oldShared.get(), blockFinal.get());
  REQUIRE(run.sync == vekSuccess);
  CHECK(global.read()[0] == s.to);
  CHECK(oldGlobal.read()[0] == s.from);
  CHECK(blockFinal.read()[0] == s.to);
}
