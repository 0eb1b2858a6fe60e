// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The context switch keeps what a call keeps: callee-saved registers, a
// 16-byte aligned stack at every call, and each context's own floating-point
// control state (MXCSR control bits, x87 control word).
#include "fiber/context_switch.h"

#include <sys/mman.h>
#include <xmmintrin.h>

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstring>

using vekemu::Context;
using vekemu::ContextTransfer;

extern "C" {
// Sets rbx, rbp and r12..r15 to known values, switches to `to` and, once
// resumed, returns a bit per register (rbx, rbp, r12..r15) that changed.
unsigned probe_callee_saved(Context to, void* data);
// Switches to `to` with every callee-saved register overwritten.
ContextTransfer clobber_and_jump(Context to, void* data);
// The caller's stack pointer at its call instruction.
uintptr_t caller_sp();
}

asm(R"(
  .text
  .globl probe_callee_saved
  .type probe_callee_saved, @function
probe_callee_saved:
  pushq %rbx
  pushq %rbp
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  movabsq $0x1111111111111111, %rbx
  movabsq $0x2222222222222222, %rbp
  movabsq $0x3333333333333333, %r12
  movabsq $0x4444444444444444, %r13
  movabsq $0x5555555555555555, %r14
  movabsq $0x6666666666666666, %r15
  call vek_context_jump
  xorl %eax, %eax
  movabsq $0x1111111111111111, %rcx
  cmpq %rcx, %rbx
  je 1f
  orl $1, %eax
1:
  movabsq $0x2222222222222222, %rcx
  cmpq %rcx, %rbp
  je 1f
  orl $2, %eax
1:
  movabsq $0x3333333333333333, %rcx
  cmpq %rcx, %r12
  je 1f
  orl $4, %eax
1:
  movabsq $0x4444444444444444, %rcx
  cmpq %rcx, %r13
  je 1f
  orl $8, %eax
1:
  movabsq $0x5555555555555555, %rcx
  cmpq %rcx, %r14
  je 1f
  orl $16, %eax
1:
  movabsq $0x6666666666666666, %rcx
  cmpq %rcx, %r15
  je 1f
  orl $32, %eax
1:
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbp
  popq %rbx
  ret
  .size probe_callee_saved, .-probe_callee_saved

  .globl clobber_and_jump
  .type clobber_and_jump, @function
clobber_and_jump:
  pushq %rbx
  pushq %rbp
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  movq $-1, %rbx
  movq $-2, %rbp
  movq $-3, %r12
  movq $-4, %r13
  movq $-5, %r14
  movq $-6, %r15
  call vek_context_jump
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbp
  popq %rbx
  ret
  .size clobber_and_jump, .-clobber_and_jump

  .globl caller_sp
  .type caller_sp, @function
caller_sp:
  leaq 8(%rsp), %rax
  ret
  .size caller_sp, .-caller_sp
)");

namespace {

struct Stack {
  static constexpr size_t kSize = 256 * 1024;
  char* base =
      static_cast<char*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ~Stack() { munmap(base, kSize); }
  // An odd top: the switch must align it itself.
  void* top() const { return base + kSize - 24; }
};

uint16_t x87ControlWord() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void setX87ControlWord(uint16_t cw) {
  asm volatile("fldcw %0" : : "m"(cw));
}

constexpr unsigned kMxcsrControl = 0xffc0;

struct FloatState {
  unsigned mxcsr;
  uint16_t cw;
};
FloatState floatState() {
  return {_mm_getcsr() & kMxcsrControl, x87ControlWord()};
}
void setFloatState(const FloatState& s) {
  _mm_setcsr(s.mxcsr | (_mm_getcsr() & ~kMxcsrControl));
  setX87ControlWord(s.cw);
}

// Shared by the test's contexts (one at a time runs).
struct Probe {
  Context main = nullptr;
  uintptr_t entrySp = 1;
  uintptr_t resumedSp = 1;
  FloatState inherited{};
  FloatState mine{};
  bool keptOwn = false;
};

[[noreturn]] void registerEntry(ContextTransfer t) {
  for (;;) t = clobber_and_jump(t.from, t.data);
}

[[noreturn]] void alignmentEntry(ContextTransfer t) {
  auto* p = static_cast<Probe*>(t.data);
  p->entrySp = caller_sp();
  t = vek_context_jump(t.from, p);
  p->resumedSp = caller_sp();
  for (;;) t = vek_context_jump(t.from, p);
}

[[noreturn]] void floatEntry(ContextTransfer t) {
  auto* p = static_cast<Probe*>(t.data);
  p->inherited = floatState();
  // Round toward minus infinity, flush to zero; x87: single precision, round up.
  p->mine = {(_mm_getcsr() & kMxcsrControl & ~0x6000u) | 0x2000u | 0x8000u,
             uint16_t((x87ControlWord() & ~0x0f00) | 0x0800)};
  setFloatState(p->mine);
  t = vek_context_jump(t.from, p);
  const FloatState now = floatState();
  p->keptOwn = now.mxcsr == p->mine.mxcsr && now.cw == p->mine.cw;
  for (;;) t = vek_context_jump(t.from, p);
}

ContextTransfer ontopDouble(ContextTransfer t) {
  *static_cast<int*>(t.data) *= 2;
  return t;
}

[[noreturn]] void echoEntry(ContextTransfer t) {
  for (;;) {
    int* v = static_cast<int*>(t.data);
    *v += 1;
    t = vek_context_jump(t.from, v);
  }
}

}  // namespace

TEST_CASE("a switch keeps every callee-saved register", "[context]") {
  Stack stack;
  Context fiber = vek_context_make(stack.top(), Stack::kSize - 64, &registerEntry);
  // The fiber overwrites them all before it switches back.
  const unsigned changed = probe_callee_saved(fiber, nullptr);
  INFO("changed registers (bits 0..5: rbx, rbp, r12, r13, r14, r15): " << changed);
  CHECK(changed == 0);
}

TEST_CASE("a switch keeps the stack aligned for calls", "[context]") {
  Stack stack;
  Probe p;
  Context fiber = vek_context_make(stack.top(), Stack::kSize - 64, &alignmentEntry);
  ContextTransfer t = vek_context_jump(fiber, &p);
  CHECK(p.entrySp % 16 == 0);
  t = vek_context_jump(t.from, &p);
  CHECK(p.resumedSp % 16 == 0);
  CHECK(caller_sp() % 16 == 0);
}

TEST_CASE("each context keeps its own floating-point control state", "[context]") {
  const FloatState saved = floatState();
  // Round toward zero; x87: double precision, round toward zero.
  const FloatState mainState = {(saved.mxcsr & ~0x6000u) | 0x6000u, uint16_t((saved.cw & ~0x0f00) | 0x0e00)};
  setFloatState(mainState);
  Stack stack;
  Probe p;
  Context fiber = vek_context_make(stack.top(), Stack::kSize - 64, &floatEntry);
  ContextTransfer t = vek_context_jump(fiber, &p);
  const FloatState afterFirst = floatState();
  t = vek_context_jump(t.from, &p);
  const FloatState afterSecond = floatState();
  setFloatState(saved);

  // A new context starts with its maker's state.
  CHECK(p.inherited.mxcsr == mainState.mxcsr);
  CHECK(p.inherited.cw == mainState.cw);
  // Neither side sees the other's changes.
  CHECK(afterFirst.mxcsr == mainState.mxcsr);
  CHECK(afterFirst.cw == mainState.cw);
  CHECK(afterSecond.mxcsr == mainState.mxcsr);
  CHECK(afterSecond.cw == mainState.cw);
  CHECK(p.keptOwn);
}

TEST_CASE("data passes both ways and ontop runs on the target first", "[context]") {
  Stack stack;
  int v = 1;
  Context fiber = vek_context_make(stack.top(), Stack::kSize - 64, &echoEntry);
  ContextTransfer t = vek_context_jump(fiber, &v);
  CHECK(t.data == &v);
  CHECK(v == 2);
  t = vek_context_ontop(t.from, &v, &ontopDouble);  // 2 * 2, then + 1 in the fiber
  CHECK(v == 5);
}
