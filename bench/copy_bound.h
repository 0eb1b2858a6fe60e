// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The machine's copy bound: how fast its CPUs move the data of a workload
// with nothing but memcpy, measured by the bench itself. A kernel that
// reads and writes each byte once cannot beat it on this machine.
#ifndef VEK_BENCH_COPY_BOUND_H
#define VEK_BENCH_COPY_BOUND_H

#include <stddef.h>

#include "timing.h"

namespace vekbench {

// CPUs this process may run on (its affinity mask).
unsigned usableCpus();

// `threads` threads, each pinned to its own CPU of the affinity mask (the
// calling thread is the first), copy their shares of a `bytes` buffer to
// another; a repetition lasts until the last share is copied.
Stats copyBound(const Plan& plan, size_t bytes, unsigned threads);

}  // namespace vekbench

#endif  // VEK_BENCH_COPY_BOUND_H
