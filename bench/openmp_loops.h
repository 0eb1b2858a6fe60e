// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The workloads as a programmer who leaves GPU code for the CPU writes them:
// plain OpenMP loops (GCC's libgomp) over the blocks or rows, on `threads`
// threads. Each checks its result like the runtime sides do.
#ifndef VEK_BENCH_OPENMP_LOOPS_H
#define VEK_BENCH_OPENMP_LOOPS_H

#include <stddef.h>

#include "timing.h"

namespace vekbench {

Stats ompVectorSquare(const Plan& plan, size_t n, unsigned threads);
Stats ompReverse(const Plan& plan, unsigned blocks, unsigned blockSize, unsigned threads);
Stats ompReduce(const Plan& plan, unsigned blocks, unsigned blockSize, unsigned threads);
Stats ompMatmul(const Plan& plan, unsigned n, unsigned threads);
Stats ompHistogram(const Plan& plan, size_t bytes, unsigned threads);
Stats ompScan(const Plan& plan, size_t n, unsigned threads);

}  // namespace vekbench

#endif  // VEK_BENCH_OPENMP_LOOPS_H
