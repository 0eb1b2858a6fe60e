// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The life cycle of a work-item fiber: a context on a stack of its own that
// runs one work-item after another. The block runner starts and resumes it;
// the item gives control back when it ends, stops at a barrier, throws, or
// faults (the fault handler makes it leave for good).
#ifndef VEK_EMU_SRC_FIBER_FIBER_H
#define VEK_EMU_SRC_FIBER_FIBER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "fiber/context_switch.h"
#include "fiber/fiber_sanitizer.h"
#include "fiber/fiber_stack.h"
#include "fiber/workitem.h"
#include "vek/vek_runtime.h"

namespace vekemu {

enum class ItemState : uint8_t {
  Running,
  AtBarrier,
  AtWarp,  // in a warp primitive: `warp` says which
  Done,
  Failed,   // threw: `failure` says what
  Faulted,  // a signal or a failed assert: `fault` says what; the fiber's context is gone
};

// What ended a work-item that faulted. Filled in by the fault handler, so
// only plain values.
struct ItemFault {
  int signal = 0;      // 0 for a failed assert
  int code = 0;        // si_code
  uintptr_t addr = 0;  // si_addr; for a checked access, its first byte outside
  uintptr_t pc = 0;    // instruction pointer at the fault
  bool stackOverflow = false;
  // A failed assert: the C library's four facts.
  const char* expr = nullptr;
  const char* file = nullptr;
  unsigned line = 0;
  const char* function = nullptr;
  // Found by the compiled code's own checks (fault/device_checks.cc).
  bool checkedAccess = false;  // an access outside what the item may touch
  size_t accessSize = 0;
  uintptr_t rangeStart = 0;          // where the access (or a loop's accesses) began
  const char* site = nullptr;        // "read", "write" ..., then " at file:line" when known
  const char* trap = nullptr;        // a trap, abort or division by zero, said so
  const char* stackCheck = nullptr;  // the function whose check on entry found the stack overflow
  char place[192] = {};              // the memory `addr` lies in or next to, and how far
};

// What a fiber runs when started: one work-item, and when `restEnd` > 1 and
// that item reached no barrier, items 1..restEnd-1 of the block after it on
// the same stack (a block without barriers needs no switch per item).
struct ItemTask {
  const __vekKernelInfo* info = nullptr;
  void** args = nullptr;
  uint32_t restEnd = 0;
  bool wholeBlock = false;  // info->runBlock runs every item of the block
  // Block functions run a chunk of blocks in one entry: `blocks` of them
  // from wi.bid on, stepped x fastest through `grid`, until `stop` is set.
  uint64_t blocks = 1;
  dim3 grid;
  const std::atomic<bool>* stop = nullptr;
  size_t fillBytes = 0;            // dynamic shared memory filled with 0xA5 before each block
  void (*blockStart)() = nullptr;  // the block runner's per-block state, reset before each block
};

// A warp primitive the item waits in. The block runner fills in `result`
// for every member once all the items of `mask` have arrived.
struct WarpWait {
  uint32_t mask = 0;
  uint8_t kind = 0;  // WarpOp (exec/warp.h)
  bool ready = false;
  uint32_t source = 0;  // a shuffle's source item, linear within the block
  uint64_t value = 0;   // the item's predicate or shuffled value
  uint64_t result = 0;
  const char* name = "";  // as the kernel wrote it, for messages
};

struct ItemFiber {
  // What every switch touches first, what a failure needs after.
  __vek::WorkItem wi{};
  ItemTask task;
  Context self = nullptr;   // the item while it is suspended or parked
  Context sched = nullptr;  // the block runner while the item runs
  ItemState state = ItemState::Done;
  bool sawBarrier = false;
  uint32_t index = 0;  // linear within the block
  WarpWait warp;
  void* tsanFiber = nullptr;  // ThreadSanitizer's view of `self` and `sched`
  void* tsanSched = nullptr;
  FiberStack stack;
  std::string failure;
  ItemFault fault;
};

// The fiber that runs on this thread right now; nullptr while the thread
// runs anything else.
extern thread_local ItemFiber* tRunningFiber __attribute__((tls_model("initial-exec")));
inline ItemFiber* runningFiber() {
  return tRunningFiber;
}

// Switches to `f` (running `fn` on top first when given) until it gives
// control back. Inline: the block runner's loop calls it once per switch.
inline void enterItem(ItemFiber& f, ContextOntop fn = nullptr) {
  tCurrentItem = &f.wi;
  f.tsanSched = tsanCurrentFiber();
  tsanSwitchTo(f.tsanFiber);
  tRunningFiber = &f;
  __vek_stack_limit = reinterpret_cast<uintptr_t>(f.stack.limit);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const ContextTransfer back = fn ? vek_context_ontop(f.self, &f, fn) : vek_context_jump(f.self, &f);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  __vek_stack_limit = 0;
  tRunningFiber = nullptr;
  // A faulted item left its context in mid-call: the next start makes a new one.
  f.self = f.state == ItemState::Faulted ? nullptr : back.from;
}

// Makes the fiber's context (first use, or after a fault).
void makeItemContext(ItemFiber& f, StackPool& stacks);

// Runs the fiber's task from its start until the item ends or stops at a
// barrier. Throws std::bad_alloc when no stack can be had.
inline void startItem(ItemFiber& f, StackPool& stacks) {
  if (!f.self) makeItemContext(f, stacks);
  f.state = ItemState::Running;
  f.sawBarrier = false;
  enterItem(f);
}
// Continues an item stopped at a barrier.
inline void resumeItem(ItemFiber& f) {
  enterItem(f);
}
// Unwinds an item stopped at a barrier (its destructors run); it parks.
// Ends an item stopped at a barrier without running any more of its code:
// its destructors do not run.
void abandonItem(ItemFiber& f);
// Returns the fiber's stack; the fiber must not be suspended in an item.
void releaseFiber(ItemFiber& f, StackPool& stacks);

// Called by the item itself: gives control back to the block runner until
// it resumes this fiber.
inline void yieldToRunner(ItemFiber& f) {
  tsanSwitchTo(f.tsanSched);
  f.sched = vek_context_jump(f.sched, nullptr).from;
}

// Called by the item itself: waits until the block runner resumes it.
inline void waitAtBarrier(ItemFiber& f) {
  f.state = ItemState::AtBarrier;
  f.sawBarrier = true;
  yieldToRunner(f);
  f.state = ItemState::Running;
}

// Leaves the running item for good, from the item's own stack (or from a
// signal handler's return): the block runner sees state Faulted.
[[noreturn]] void leaveFaultedItem(ItemFiber* f);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_FIBER_H
