// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Switching between execution contexts on stacks of our own: the one
// primitive the work-item fibers stand on. Two back ends implement it: x86-64
// assembly (context_switch_x86_64.S) and, for sanitizer builds and other
// hosts, ucontext (context_switch_ucontext.cc), which carries the
// AddressSanitizer stack-switch annotations.
//
// A switch keeps what the x86-64 calling convention says a call keeps:
// callee-saved registers, the stack pointer and the floating-point control
// state (MXCSR control bits, x87 control word); each context has its own.
#ifndef VEK_EMU_SRC_FIBER_CONTEXT_SWITCH_H
#define VEK_EMU_SRC_FIBER_CONTEXT_SWITCH_H

#include <cstddef>

namespace vekemu {

// A suspended context; valid until it is resumed once.
using Context = void*;

// What a resumed context learns: the context that switched to it (suspended
// where it switched) and the value it passed.
struct ContextTransfer {
  Context from;
  void* data;
};

using ContextEntry = void (*)(ContextTransfer);
using ContextOntop = ContextTransfer (*)(ContextTransfer);

}  // namespace vekemu

extern "C" {
// A context that, when first resumed, calls `entry` on the stack that ends
// at `stackTop` (`size` bytes below it are usable). `entry` must not return.
vekemu::Context vek_context_make(void* stackTop, size_t size, vekemu::ContextEntry entry);
// Suspends the caller and resumes `to` with `data`; returns when another
// context resumes the caller.
vekemu::ContextTransfer vek_context_jump(vekemu::Context to, void* data);
// As vek_context_jump, but `fn` runs first on `to`'s stack, as if called
// where `to` was suspended; what `fn` returns is what `to`'s switch returns
// (or `fn` throws from there).
vekemu::ContextTransfer vek_context_ontop(vekemu::Context to, void* data, vekemu::ContextOntop fn);
}

#endif  // VEK_EMU_SRC_FIBER_CONTEXT_SWITCH_H
