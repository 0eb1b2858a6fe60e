// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "workloads.h"

#include <cstdio>
#include <cstring>

namespace vekbench {

const char kHelloWorldSource[] =
    "#include \"vek/vek_runtime.h\"\n"
    "extern \"C\" __global__ void hello_world(float* a, float* b) {\n"
    "  int tx = threadIdx.x;\n"
    "  b[tx] = a[tx];\n"
    "}";

const char kHelloWorldOpenCl[] =
    "__kernel void hello_world(__global float* a, __global float* b) {\n"
    "  int tx = get_local_id(0);\n"
    "  b[tx] = a[tx];\n"
    "}";

std::vector<float> squareInput() {
  std::vector<float> in(kSquareCount);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) + 1.618f;
  return in;
}

std::vector<float> squareHost(const std::vector<float>& in) {
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * in[i];
  return out;
}

std::vector<int> reverseInput(unsigned blocks, unsigned blockSize) {
  std::vector<int> in(static_cast<size_t>(blocks) * blockSize);
  // Not just the index, so that a result copied from the wrong block shows.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 2654435761u >> 3);
  return in;
}

std::vector<int> reverseHost(const std::vector<int>& in, unsigned blockSize) {
  std::vector<int> out(in.size());
  for (size_t base = 0; base < in.size(); base += blockSize)
    for (unsigned t = 0; t < blockSize; ++t) out[base + t] = in[base + blockSize - 1 - t];
  return out;
}

namespace {
template <typename T>
void expectEqualT(const char* what, const std::vector<T>& got, const std::vector<T>& want) {
  if (got.size() != want.size())
    throw BenchError(std::string(what) + ": result has " + std::to_string(got.size()) +
                     " elements, expected " + std::to_string(want.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    // Bitwise: the device must compute exactly what the host computes.
    if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      throw BenchError(std::string(what) + ": wrong result at element " + std::to_string(i) + ": got " +
                       std::to_string(got[i]) + ", expected " + std::to_string(want[i]));
    }
  }
}
}  // namespace

void expectEqual(const char* what, const std::vector<float>& got, const std::vector<float>& want) {
  expectEqualT(what, got, want);
}
void expectEqual(const char* what, const std::vector<int>& got, const std::vector<int>& want) {
  expectEqualT(what, got, want);
}

namespace {
// Keeps the compiler from dropping or hoisting the timed loops.
template <typename T>
void escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
}
}  // namespace

Stats nativeVectorSquare(const Plan& plan) {
  const std::vector<float> in = squareInput();
  std::vector<float> out(in.size());
  const float* src = in.data();
  float* dst = out.data();
  auto body = [&] {
    escape(src);
    for (size_t i = 0; i < kSquareCount; ++i) dst[i] = src[i] * src[i];
    escape(dst);
  };
  body();
  expectEqual("native vector_square", out, squareHost(in));
  return measure(plan, 1, body);
}

Stats nativeReverse(const Plan& plan, unsigned blockSize) {
  const std::vector<int> in = reverseInput(kReverseBlocks, blockSize);
  std::vector<int> out(in.size());
  const int* src = in.data();
  int* dst = out.data();
  const size_t n = in.size();
  auto body = [&] {
    escape(src);
    for (size_t base = 0; base < n; base += blockSize)
      for (unsigned t = 0; t < blockSize; ++t) dst[base + t] = src[base + blockSize - 1 - t];
    escape(dst);
  };
  body();
  expectEqual("native reverse", out, reverseHost(in, blockSize));
  return measure(plan, static_cast<double>(n), body);
}

}  // namespace vekbench
