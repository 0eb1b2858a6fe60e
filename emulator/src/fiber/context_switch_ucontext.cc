// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The portable context switch (see context_switch.h) on ucontext, with the
// stack-switch annotations AddressSanitizer needs. Much slower than the
// assembly (each switch also saves and restores the signal mask); sanitizer
// builds and hosts without the assembly use it.
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "fiber/context_switch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// A context: its saved machine state and the bounds of its stack. Fresh
// contexts keep theirs at the top of their stack; each thread's own context
// lives in thread-local storage.
struct Record {
  ucontext_t uc;
  vekemu::ContextEntry entry = nullptr;
  const void* stackBottom = nullptr;  // AddressSanitizer's view of the stack
  size_t stackSize = 0;
  void* fakeStack = nullptr;
};

// Handed from the switching context to the resumed one.
struct Handover {
  vekemu::ContextTransfer transfer{nullptr, nullptr};
  vekemu::ContextOntop ontop = nullptr;
};

thread_local Record tThreadRecord;
thread_local Record* tRunning = nullptr;
thread_local Handover tHandover;

Record* running() {
  if (!tRunning) tRunning = &tThreadRecord;
  return tRunning;
}

void startSwitch(Record* from, Record* to) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackSize);
#else
  (void)from;
  (void)to;
#endif
}

// In the resumed context: ends the annotation and learns the bounds of the
// stack it came from (a thread's own stack is known only this way).
void finishSwitch(Record* self, Record* from) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(self->fakeStack, &from->stackBottom, &from->stackSize);
#else
  (void)self;
  (void)from;
#endif
}

vekemu::ContextTransfer arrive(Record* self) {
  Handover h = tHandover;
  tRunning = self;
  finishSwitch(self, static_cast<Record*>(h.transfer.from));
  if (h.ontop) return h.ontop(h.transfer);
  return h.transfer;
}

vekemu::ContextTransfer switchTo(vekemu::Context to, void* data, vekemu::ContextOntop fn) {
  Record* self = running();
  Record* target = static_cast<Record*>(to);
  tHandover.transfer = {self, data};
  tHandover.ontop = fn;
  startSwitch(self, target);
  swapcontext(&self->uc, &target->uc);
  return arrive(self);
}

void start(unsigned hi, unsigned lo) {
  Record* self = reinterpret_cast<Record*>((uintptr_t(hi) << 32) | lo);
  const vekemu::ContextTransfer t = arrive(self);
  self->entry(t);
  abort();  // an entry returned
}

}  // namespace

extern "C" {

vekemu::Context vek_context_make(void* stackTop, size_t size, vekemu::ContextEntry entry) {
  uintptr_t top = reinterpret_cast<uintptr_t>(stackTop);
  top = (top - sizeof(Record)) & ~uintptr_t(63);
  Record* r = new (reinterpret_cast<void*>(top)) Record;
  const size_t usable = size - (reinterpret_cast<uintptr_t>(stackTop) - top);
  r->entry = entry;
  r->stackBottom = static_cast<char*>(stackTop) - size;
  r->stackSize = usable;
  getcontext(&r->uc);
  r->uc.uc_stack.ss_sp = const_cast<void*>(r->stackBottom);
  r->uc.uc_stack.ss_size = usable;
  r->uc.uc_link = nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(r);
  makecontext(&r->uc, reinterpret_cast<void (*)()>(&start), 2, unsigned(p >> 32), unsigned(p & 0xffffffffu));
  return r;
}

vekemu::ContextTransfer vek_context_jump(vekemu::Context to, void* data) {
  return switchTo(to, data, nullptr);
}

vekemu::ContextTransfer vek_context_ontop(vekemu::Context to, void* data, vekemu::ContextOntop fn) {
  return switchTo(to, data, fn);
}

}  // extern "C"
