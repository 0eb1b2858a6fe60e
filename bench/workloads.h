// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What every runtime side of vek-bench measures, and the host's own
// reference computations the results are checked against.
#ifndef VEK_BENCH_WORKLOADS_H
#define VEK_BENCH_WORKLOADS_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "timing.h"

namespace vekbench {

constexpr size_t kSquareCount = 1000000;
constexpr unsigned kSquareBlocks = 512;
constexpr unsigned kSquareBlockSize = 256;
// Blocks of vector_square over `n` elements: 512, or fewer when that many
// blocks of 256 would leave whole blocks without an element.
inline unsigned squareBlocks(size_t n) {
  const size_t perBlock = kSquareBlockSize;
  return n >= size_t(kSquareBlocks) * perBlock ? kSquareBlocks
                                               : static_cast<unsigned>((n + perBlock - 1) / perBlock);
}
// Blocks of reverse and reduce (of 128 or 256 work-items each); with --quick
// only enough to check the results, which stays cheap under sanitizers.
constexpr unsigned kSharedBlocks = 4096;
constexpr unsigned kQuickSharedBlocks = 64;
constexpr int kBackToBackLaunches = 1000;
// The compute workloads GPU programs run beside the memory-bound ones; with
// --quick small enough to check the results cheaply under sanitizers and on
// fibers (40 is no multiple of the tile: the loads' bounds tests run too).
constexpr unsigned kMatmulN = 1024, kQuickMatmulN = 40, kMatmulTile = 16;
constexpr size_t kHistogramBytes = size_t(16) << 20, kQuickHistogramBytes = size_t(1) << 16;
constexpr unsigned kHistogramBins = 256;
constexpr unsigned kHistogramBlocks = 256, kHistogramBlockSize = 256;
// 256 blocks, or fewer so that each item counts at least 16 bytes.
inline unsigned histogramGrid(size_t bytes) {
  const size_t perBlock = size_t(kHistogramBlockSize) * 16;
  return static_cast<unsigned>(bytes >= perBlock * kHistogramBlocks ? kHistogramBlocks
                                                                    : (bytes + perBlock - 1) / perBlock);
}
constexpr size_t kScanCount = size_t(16) << 20, kQuickScanCount = size_t(1) << 14;
// The block scan: 256 work-items, 4 elements each.
constexpr unsigned kScanBlockSize = 256, kScanPerItem = 4, kScanChunk = kScanBlockSize * kScanPerItem;
inline unsigned scanBlocks(size_t n) {
  return static_cast<unsigned>((n + kScanChunk - 1) / kScanChunk);
}

// The five-line run-time kernel source of the module workloads (no line end after the last line).
extern const char kHelloWorldSource[];
// Its OpenCL C counterpart.
extern const char kHelloWorldOpenCl[];

std::vector<float> squareInput(size_t n = kSquareCount);  // element i = i + 1.618 (single precision)
std::vector<float> squareHost(const std::vector<float>& in);
std::vector<int> reverseInput(unsigned blocks, unsigned blockSize);
std::vector<int> reverseHost(const std::vector<int>& in, unsigned blockSize);
// Unsigned, so that a kernel whose barriers fail sums garbage without
// undefined behaviour; no correct block sum wraps.
std::vector<unsigned> reduceInput(unsigned blocks, unsigned blockSize);
std::vector<unsigned> reduceHost(const std::vector<unsigned>& in, unsigned blockSize);  // one per block

// Small integers, so every sum is exact in float whatever its order (or
// fused multiply-adds) and each side must match the host bit for bit.
struct MatmulInput {
  unsigned n = 0;
  std::vector<float> a, b;  // row-major n x n
};
MatmulInput matmulInput(unsigned n);
std::vector<float> matmulHost(const MatmulInput& in);
std::vector<unsigned char> histogramInput(size_t bytes);
std::vector<unsigned> histogramHost(const std::vector<unsigned char>& data);  // kHistogramBins counts
std::vector<unsigned> scanInput(size_t n);
std::vector<unsigned> scanHost(const std::vector<unsigned>& in);  // inclusive, wrapping

// Throws BenchError naming the first element that differs.
void expectEqual(const char* what, const std::vector<float>& got, const std::vector<float>& want);
void expectEqual(const char* what, const std::vector<int>& got, const std::vector<int>& want);
void expectEqual(const char* what, const std::vector<unsigned>& got, const std::vector<unsigned>& want);

// Keeps the compiler from dropping or hoisting the timed loops.
template <typename T>
void escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
}

// Times `body` after checking what it leaves in `got`, and checks again
// after the last repetition (the host loops' share of what every side does).
template <typename T, typename Body>
Stats checkedMeasure(const char* what, const Plan& plan, double perRep, Body body, const std::vector<T>& got,
                     const std::vector<T>& want) {
  body();
  expectEqual(what, got, want);
  Stats s = measure(plan, perRep, body);
  expectEqual((std::string(what) + ", after timing").c_str(), got, want);
  return s;
}

// Row i of c = a b (n x n, row-major), k outside j: the loop a compiler
// vectorises over j.
void matmulRow(const float* a, const float* b, float* c, unsigned n, size_t i);

// Native references, single-threaded host loops on the same data.
Stats nativeVectorSquare(const Plan& plan, size_t n = kSquareCount);
Stats nativeReverse(const Plan& plan, unsigned blocks, unsigned blockSize);
Stats nativeReduce(const Plan& plan, unsigned blocks, unsigned blockSize);
Stats nativeMatmul(const Plan& plan, unsigned n);
Stats nativeHistogram(const Plan& plan, size_t bytes);
Stats nativeScan(const Plan& plan, size_t n);

// One runtime under test. Every measurement checks its result before it is
// timed and again after the last timed repetition.
class Side {
 public:
  virtual ~Side() = default;
  virtual std::string name() const = 0;
  virtual Stats launchLatency(const Plan& plan) = 0;           // per launch + synchronisation
  virtual Stats launchThroughput(const Plan& plan) = 0;        // per launch of kBackToBackLaunches
  virtual Stats vectorSquare(const Plan& plan, size_t n) = 0;  // n floats, per launch + synchronisation
  virtual Stats reverse(const Plan& plan, unsigned blocks, unsigned blockSize) = 0;  // per work-item
  virtual Stats reduce(const Plan& plan, unsigned blocks, unsigned blockSize) = 0;   // per work-item
  // Per launch (the scan: its three launches), synchronised.
  virtual Stats matmul(const Plan& plan, unsigned n) = 0;       // n x n floats, 16 x 16 tiles
  virtual Stats histogram(const Plan& plan, size_t bytes) = 0;  // kHistogramBins bins
  virtual Stats scan(const Plan& plan, size_t n) = 0;           // inclusive, of n unsigned ints
};

}  // namespace vekbench

#endif  // VEK_BENCH_WORKLOADS_H
