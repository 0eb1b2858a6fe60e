// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Where device code's check on entry goes when the stack pointer is below
// the work-item's limit (fiber/fiber_stack.h): the item ends its launch
// with the function's name, before its frame reaches the guard page, so no
// signal is involved. The margin below the limit holds this call.
#include <cstdlib>

#include "fiber/fiber.h"

VEK_API void __vek_stack_overflow(const char* function) noexcept {
  vekemu::ItemFiber* f = vekemu::runningFiber();
  // The limit is 0 outside work-items: no check fails there.
  if (!f) std::abort();
  vekemu::ItemFault& r = f->fault;
  r = vekemu::ItemFault();
  r.stackOverflow = true;
  r.stackCheck = function ? function : "a device function";
  vekemu::leaveFaultedItem(f);
}
