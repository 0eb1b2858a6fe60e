// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "openmp_loops.h"

#include <omp.h>

#include <vector>

#include "workloads.h"

namespace vekbench {
Stats ompVectorSquare(const Plan& plan, size_t n, unsigned threads) {
  const std::vector<float> in = squareInput(n);
  std::vector<float> out(n);
  const float* src = in.data();
  float* dst = out.data();
  const long count = static_cast<long>(n);
  auto body = [&] {
    escape(src);
#pragma omp parallel for num_threads(threads) schedule(static)
    // Each iteration writes only its own dst element, so the threads share nothing but read-only
    // input and need no locking.
    for (long i = 0; i < count; ++i) dst[i] = src[i] * src[i];
    escape(dst);
  };
  return checkedMeasure("OpenMP vector_square", plan, 1, body, out, squareHost(in));
}

Stats ompReverse(const Plan& plan, unsigned blocks, unsigned blockSize, unsigned threads) {
  const std::vector<int> in = reverseInput(blocks, blockSize);
  std::vector<int> out(in.size());
  const int* src = in.data();
  int* dst = out.data();
  const long nb = blocks;
  auto body = [&] {
    escape(src);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long b = 0; b < nb; ++b) {
      // Widening b to size_t first keeps the block offset from being computed in 32-bit unsigned
      // arithmetic.
      const size_t base = static_cast<size_t>(b) * blockSize;
      // Mirrors within one block, and blocks keep their order. With blockSize 4 and b = 1, base is
      // 4, so dst[4] takes src[7] and dst[7] takes src[4].
      for (unsigned t = 0; t < blockSize; ++t) dst[base + t] = src[base + blockSize - 1 - t];
    }
    escape(dst);
  };
  return checkedMeasure("OpenMP reverse", plan, static_cast<double>(in.size()), body, out,
                        reverseHost(in, blockSize));
}

Stats ompReduce(const Plan& plan, unsigned blocks, unsigned blockSize, unsigned threads) {
  const std::vector<unsigned> in = reduceInput(blocks, blockSize);
  std::vector<unsigned> sums(blocks);
  const unsigned* src = in.data();
  unsigned* dst = sums.data();
  const long nb = blocks;
  auto body = [&] {
    escape(src);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long b = 0; b < nb; ++b) {
      // The sum stays in a local and is stored once per block, so threads don't keep writing to
      // neighbouring dst elements. It wraps modulo 2^32 on overflow.
      unsigned sum = 0;
      for (unsigned t = 0; t < blockSize; ++t) sum += src[static_cast<size_t>(b) * blockSize + t];
      dst[b] = sum;
    }
    escape(dst);
  };
  return checkedMeasure("OpenMP reduce", plan, static_cast<double>(in.size()), body, sums,
                        reduceHost(in, blockSize));
}

Stats ompMatmul(const Plan& plan, unsigned n, unsigned threads) {
  const MatmulInput in = matmulInput(n);
  // The cast makes the n * n product a size_t rather than an unsigned that could wrap.
  std::vector<float> c(size_t(n) * n);
  const float* a = in.a.data();
  const float* b = in.b.data();
  float* out = c.data();
  const long rows = n;
  auto body = [&] {
    escape(a);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long i = 0; i < rows; ++i) matmulRow(a, b, out, n, static_cast<size_t>(i));
    escape(out);
  };
  return checkedMeasure("OpenMP matmul", plan, 1, body, c, matmulHost(in));
}

Stats ompHistogram(const Plan& plan, size_t bytes, unsigned threads) {
  const std::vector<unsigned char> data = histogramInput(bytes);
  std::vector<unsigned> bins(kHistogramBins);
  const unsigned char* src = data.data();
  unsigned* dst = bins.data();
  const long count = static_cast<long>(bytes);
  // Private bins per thread, added up at the end.
  auto body = [&] {
    escape(src);
    // The bins must be cleared on every run, because the merge below adds to them and would
    // otherwise carry counts over from the previous run.
    for (unsigned i = 0; i < kHistogramBins; ++i) dst[i] = 0;
#pragma omp parallel num_threads(threads)
    {
      unsigned local[kHistogramBins] = {};
#pragma omp for schedule(static) nowait
      // The byte itself is the index, so input values must be below kHistogramBins. nowait lets a
      // thread merge as soon as its share is counted; the end of the parallel region still waits
      // for all merges.
      for (long i = 0; i < count; ++i) local[src[i]]++;
      for (unsigned i = 0; i < kHistogramBins; ++i) {
        if (local[i] == 0) continue;
#pragma omp atomic
        // Several threads may add to the same bin at once, so the update must be atomic. Empty
        // bins are skipped above to save that cost.
        dst[i] += local[i];
      }
    }
    escape(dst);
  };
  return checkedMeasure("OpenMP histogram", plan, 1, body, bins, histogramHost(data));
}

Stats ompScan(const Plan& plan, size_t n, unsigned threads) {
  const std::vector<unsigned> in = scanInput(n);
  std::vector<unsigned> out(n);
  const unsigned* src = in.data();
  unsigned* dst = out.data();
  // One slot more than there are threads: slot t + 1 receives thread t's total, and slot 0 holds
  // the zero that the first chunk starts from.
  std::vector<unsigned> partial(threads + 1);
  unsigned* part = partial.data();
  // Each thread scans its chunk, the chunk totals are scanned, then each
  // chunk adds the total of the chunks before it.
  auto body = [&] {
    escape(src);
#pragma omp parallel num_threads(threads)
    {
      const size_t t = static_cast<size_t>(omp_get_thread_num()),
                   nt = static_cast<size_t>(omp_get_num_threads());
      // Adjacent chunks share a boundary, so they cover the input without gaps or overlap. With n
      // = 10 and nt = 4 the boundaries are 0, 2, 5, 7, 10.
      const size_t lo = n * t / nt, hi = n * (t + 1) / nt;
      unsigned sum = 0;
      for (size_t i = lo; i < hi; ++i) dst[i] = sum += src[i];
      part[t + 1] = sum;
#pragma omp barrier
#pragma omp single
      {
        part[0] = 0;
        // The barrier above ensures every total is stored before one thread sums them, and the
        // implicit barrier ending the single block holds the others until part is final. For input
        // 1 2 | 3 4, part goes from 0 3 7 to 0 3 10, and the second chunk's 3 7 becomes 6 10.
        for (size_t k = 1; k <= nt; ++k) part[k] += part[k - 1];
      }
      const unsigned add = part[t];
      // Thread 0 has nothing to add, so it skips the second pass over its chunk.
      if (add)
        for (size_t i = lo; i < hi; ++i) dst[i] += add;
    }
    escape(dst);
  };
  return checkedMeasure("OpenMP scan", plan, 1, body, out, scanHost(in));
}

}  // namespace vekbench
