// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Where `assert` goes in code built against vek/vek_runtime.h: the header
// renames the C library's __assert_fail to this entry, so libvek exports no
// C library function. A failed assert in a work-item ends its launch with
// vekErrorAssert; anywhere else it is the C library's.
#include "fiber/fiber.h"

// The C library's own, under a name the header leaves alone.
extern "C" void vekemuLibcAssertFail(const char* expr, const char* file, unsigned int line,
                                     const char* function) noexcept __asm__("__assert_fail")
    __attribute__((__noreturn__));

extern "C" __attribute__((visibility("default"), noreturn)) void __vek_assert_fail(
    const char* expr, const char* file, unsigned int line, const char* function) noexcept {
  if (vekemu::ItemFiber* f = vekemu::runningFiber()) {
    vekemu::ItemFault& r = f->fault;
    r = vekemu::ItemFault();
    r.expr = expr;
    r.file = file;
    r.line = line;
    r.function = function;
    vekemu::leaveFaultedItem(f);
  }
  vekemuLibcAssertFail(expr, file, line, function);
}
