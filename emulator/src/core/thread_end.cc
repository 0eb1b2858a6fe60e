// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/thread_end.h"

namespace vekemu {

namespace {

// Fixed and trivially destructible: a thread-local with a destructor is
// registered with the C library at first use, which ends the process when
// that registration finds no memory (mappings exhausted).
constexpr int kMaxAtEnd = 8;
struct AtEnd {
  void (*fn[kMaxAtEnd])();
  int n;
};
thread_local AtEnd tAtEnd = {{}, 0};

}  // namespace

void atThreadEnd(void (*fn)()) {
  AtEnd& l = tAtEnd;
  for (int i = 0; i < l.n; ++i)
    if (l.fn[i] == fn) return;
  if (l.n < kMaxAtEnd) l.fn[l.n++] = fn;  // libvek registers fewer kinds than that
}

void runThreadEnd() {
  AtEnd& l = tAtEnd;
  while (l.n > 0) {
    void (*fn)() = l.fn[--l.n];
    fn();
  }
}

}  // namespace vekemu
