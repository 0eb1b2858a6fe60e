// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "workloads.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vekbench {

// Builds deterministic inputs for the benchmark workloads, computes the expected results with
// plain host loops, and times single-threaded native versions of the same loops. An input depends
// only on its size arguments, so separate runs of a workload can be held against the same
// reference. A native function allocates its buffers, wraps the loop in a lambda and hands
// checkedMeasure the lambda, the output vector and the reference. Because the lambda runs many
// times over one output buffer, it must leave the same contents after every run.
const char kHelloWorldSource[] =
    "#include \"vek/vek_runtime.h\"\n"
    "extern \"C\" __global__ void hello_world(float* a, float* b) {\n"
    "  int tx = threadIdx.x;\n"
    "  b[tx] = a[tx];\n"
    "}";

// get_local_id(0) counts within one work-group, so a single group must span the whole copied
// range; further groups would rewrite the same leading elements.
const char kHelloWorldOpenCl[] =
    "__kernel void hello_world(__global float* a, __global float* b) {\n"
    "  int tx = get_local_id(0);\n"
    "  b[tx] = a[tx];\n"
    "}";

std::vector<float> squareInput(size_t n) {
  std::vector<float> in(n);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) + 1.618f;
  return in;
}

std::vector<float> squareHost(const std::vector<float>& in) {
  std::vector<float> out(in.size());
  // One multiplication with one rounding per element, so there is no summation order that could
  // make a bitwise comparison fail.
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * in[i];
  return out;
}

std::vector<int> reverseInput(unsigned blocks, unsigned blockSize) {
  // Widened before multiplying, so the product is not cut to 32 bits.
  std::vector<int> in(static_cast<size_t>(blocks) * blockSize);
  // Not just the index, so that a result copied from the wrong block shows.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 2654435761u >> 3);
  return in;
}

// Mirrors each block in place of itself: with blockSize 4, out[4..7] takes in[7], in[6], in[5],
// in[4]. The input length must be a multiple of a non-zero blockSize, or the last block reads past
// the end.
std::vector<int> reverseHost(const std::vector<int>& in, unsigned blockSize) {
  std::vector<int> out(in.size());
  for (size_t base = 0; base < in.size(); base += blockSize)
    for (unsigned t = 0; t < blockSize; ++t) out[base + t] = in[base + blockSize - 1 - t];
  return out;
}

std::vector<unsigned> reduceInput(unsigned blocks, unsigned blockSize) {
  std::vector<unsigned> in(static_cast<size_t>(blocks) * blockSize);
  // Below 2^21: a block of up to 1024 sums to less than 2^31.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned>((i * 2654435761u >> 7) & 0x1fffff);
  return in;
}

std::vector<unsigned> reduceHost(const std::vector<unsigned>& in, unsigned blockSize) {
  // Integer division: elements after the last full block would not be summed, and blockSize must
  // not be zero.
  std::vector<unsigned> sums(in.size() / blockSize);
  for (size_t b = 0; b < sums.size(); ++b) {
    unsigned sum = 0;
    for (unsigned t = 0; t < blockSize; ++t) sum += in[b * blockSize + t];
    sums[b] = sum;
  }
  return sums;
}

MatmulInput matmulInput(unsigned n) {
  MatmulInput in;
  in.n = n;
  in.a.resize(size_t(n) * n);
  in.b.resize(size_t(n) * n);
  // |a|, |b| <= 4: a row-by-column sum stays below 2^24 for n up to 2^20.
  for (size_t i = 0; i < in.a.size(); ++i) {
    // i / n is the row, which shifts the pattern from row to row. The remainder becomes an int
    // before the subtraction, since an unsigned 0 - 4 would wrap. For n = 40, i = 41: (287 + 1) %
    // 9 = 0 gives -4, and (205 + 3) % 7 = 5 gives 2 for b.
    in.a[i] = static_cast<float>(static_cast<int>((i * 7 + i / n) % 9) - 4);
    in.b[i] = static_cast<float>(static_cast<int>((i * 5 + 3 * (i / n)) % 7) - 3);
  }
  return in;
}

std::vector<float> matmulHost(const MatmulInput& in) {
  const unsigned n = in.n;
  std::vector<float> c(size_t(n) * n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      // Starts at +0, as matmulRow's cleared row does, so sums that cancel have the same bits in
      // both.
      float acc = 0;
      for (unsigned k = 0; k < n; ++k) acc += in.a[size_t(i) * n + k] * in.b[size_t(k) * n + j];
      c[size_t(i) * n + j] = acc;
    }
  return c;
}

std::vector<unsigned char> histogramInput(size_t bytes) {
  std::vector<unsigned char> d(bytes);
  // Uneven across the bins, as real data is, so a lost count shows.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The low six bits pass unchanged; bits 6 and 7 survive only where bits 14 and 15 of x are
    // also set. Bins 0 to 63 therefore get roughly 9/16 of the bytes and bins 192 to 255 about
    // 1/16.
    d[i] = static_cast<unsigned char>((x & 0xff) & ((x >> 8) | 0x3f));
  }
  return d;
}

std::vector<unsigned> histogramHost(const std::vector<unsigned char>& data) {
  std::vector<unsigned> bins(kHistogramBins);
  // An unsigned char cannot exceed 255, so it always indexes one of the 256 bins.
  for (unsigned char c : data) bins[c]++;
  return bins;
}

std::vector<unsigned> scanInput(size_t n) {
  std::vector<unsigned> in(n);
  // Values stay below 256, so even kScanCount elements total at most 255 * 16777216 = 4278190080,
  // which fits in 32 bits.
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<unsigned>((i * 2654435761u >> 11) & 0xff);
  return in;
}

std::vector<unsigned> scanHost(const std::vector<unsigned>& in) {
  std::vector<unsigned> out(in.size());
  unsigned sum = 0;
  // Adds before storing, which makes the scan inclusive: 3, 1, 4 gives 3, 4, 8.
  for (size_t i = 0; i < in.size(); ++i) out[i] = sum += in[i];
  return out;
}

namespace {
template <typename T>
void expectEqualT(const char* what, const std::vector<T>& got, const std::vector<T>& want) {
  // Must come first, because the loop below indexes want by got's length.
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
void expectEqual(const char* what, const std::vector<unsigned>& got, const std::vector<unsigned>& want) {
  expectEqualT(what, got, want);
}

Stats nativeVectorSquare(const Plan& plan, size_t n) {
  const std::vector<float> in = squareInput(n);
  std::vector<float> out(in.size());
  const float* src = in.data();
  float* dst = out.data();
  auto body = [&] {
    // The compiler must assume the input may have changed here, so it cannot reuse results from an
    // earlier repetition.
    escape(src);
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] * src[i];
    // Makes the stores count as observed, so they cannot be removed as dead.
    escape(dst);
  };
  return checkedMeasure("native vector_square", plan, 1, body, out, squareHost(in));
}

Stats nativeReverse(const Plan& plan, unsigned blocks, unsigned blockSize) {
  const std::vector<int> in = reverseInput(blocks, blockSize);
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
  // perRep is the element count here, where the square passes 1 for a whole pass.
  return checkedMeasure("native reverse", plan, static_cast<double>(n), body, out,
                        reverseHost(in, blockSize));
}

Stats nativeReduce(const Plan& plan, unsigned blocks, unsigned blockSize) {
  const std::vector<unsigned> in = reduceInput(blocks, blockSize);
  std::vector<unsigned> sums(blocks);
  const unsigned* src = in.data();
  unsigned* dst = sums.data();
  auto body = [&] {
    escape(src);
    for (unsigned b = 0; b < blocks; ++b) {
      unsigned sum = 0;
      // The cast keeps the index product from wrapping at 32 bits.
      for (unsigned t = 0; t < blockSize; ++t) sum += src[static_cast<size_t>(b) * blockSize + t];
      dst[b] = sum;
    }
    escape(dst);
  };
  return checkedMeasure("native reduce", plan, static_cast<double>(in.size()), body, sums,
                        reduceHost(in, blockSize));
}

// Adds a[i][k] times row k of b into row i of c, reading b along its rows. Row i of c must not
// overlap a or b, as it is cleared before they are read.
void matmulRow(const float* a, const float* b, float* c, unsigned n, size_t i) {
  float* ci = c + i * n;
  for (unsigned j = 0; j < n; ++j) ci[j] = 0;
  for (unsigned k = 0; k < n; ++k) {
    const float aik = a[i * n + k];
    const float* bk = b + size_t(k) * n;
    for (unsigned j = 0; j < n; ++j) ci[j] += aik * bk[j];
  }
}

Stats nativeMatmul(const Plan& plan, unsigned n) {
  const MatmulInput in = matmulInput(n);
  std::vector<float> c(size_t(n) * n);
  const float* a = in.a.data();
  const float* b = in.b.data();
  float* out = c.data();
  auto body = [&] {
    escape(a);
    for (unsigned i = 0; i < n; ++i) matmulRow(a, b, out, n, i);
    escape(out);
  };
  return checkedMeasure("native matmul", plan, 1, body, c, matmulHost(in));
}

Stats nativeHistogram(const Plan& plan, size_t bytes) {
  const std::vector<unsigned char> data = histogramInput(bytes);
  std::vector<unsigned> bins(kHistogramBins);
  const unsigned char* src = data.data();
  unsigned* dst = bins.data();
  auto body = [&] {
    escape(src);
    // Cleared inside the timed body: otherwise counts would pile up over repetitions and the check
    // after timing would fail.
    for (unsigned i = 0; i < kHistogramBins; ++i) dst[i] = 0;
    for (size_t i = 0; i < bytes; ++i) dst[src[i]]++;
    escape(dst);
  };
  return checkedMeasure("native histogram", plan, 1, body, bins, histogramHost(data));
}

Stats nativeScan(const Plan& plan, size_t n) {
  const std::vector<unsigned> in = scanInput(n);
  std::vector<unsigned> out(n);
  const unsigned* src = in.data();
  unsigned* dst = out.data();
  auto body = [&] {
    escape(src);
    // Local to the body, so every repetition restarts the running sum at zero.
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) dst[i] = sum += src[i];
    escape(dst);
  };
  return checkedMeasure("native scan", plan, 1, body, out, scanHost(in));
}

}  // namespace vekbench
