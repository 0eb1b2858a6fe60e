// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fiber/fiber.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "fiber/fiber_sanitizer.h"
#include "fiber/workitem.h"

namespace vekemu {

thread_local ItemFiber* tRunningFiber __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

void runTask(ItemFiber& f) {
  const ItemTask& t = f.task;
  try {
    if (t.wholeBlock) {
      for (uint64_t n = 1;; ++n) {
        if (t.fillBytes) std::memset(f.wi.dynamicShared, 0xA5, t.fillBytes);
        if (t.blockStart) t.blockStart();
        t.info->runBlock(t.args);
        if (n == t.blocks || t.stop->load(std::memory_order_relaxed)) break;
        stepIndex(&f.wi.bid, t.grid);
      }
    } else {
      t.info->invoke(t.args);
    }
    if (!t.wholeBlock && t.restEnd > 1 && !f.sawBarrier) {
      f.wi.scheduler = nullptr;  // from here on a barrier cannot be waited for
      t.info->runRange(t.args, 1, t.restEnd);
    }
    f.state = ItemState::Done;
  } catch (const std::exception& e) {
    f.state = ItemState::Failed;
    try {
      f.failure = e.what();
    } catch (...) {
      f.failure.clear();  // no memory for the text; nothing may leave the fiber
    }
  } catch (...) {
    f.state = ItemState::Failed;
    try {
      f.failure = "unknown exception";
    } catch (...) {
      f.failure.clear();
    }
  }
}

[[noreturn]] void fiberMain(ContextTransfer t) {
  ItemFiber& f = *static_cast<ItemFiber*>(t.data);
  f.sched = t.from;
  for (;;) {
    runTask(f);
    yieldToRunner(f);  // parked until the next work-item
  }
}

}  // namespace

void makeItemContext(ItemFiber& f, StackPool& stacks) {
  if (!f.stack.bottom)
    f.stack = stacks.allocate();
  else
    asanForgetStack(f.stack.bottom, f.stack.size());  // left in mid-call: faulted or abandoned
  f.self = vek_context_make(f.stack.top, f.stack.size(), &fiberMain);
}

void abandonItem(ItemFiber& f) {
  // Unwinding would run the item's frames on (a noexcept one ends the
  // process in std::terminate) and touch the thread's exception state; the
  // frames are dropped instead and the next start makes a fresh context.
  f.self = nullptr;
  f.state = ItemState::Done;
}

void releaseFiber(ItemFiber& f, StackPool& stacks) {
  if (f.stack.bottom) stacks.release(f.stack);
  f.stack = FiberStack();
  f.self = nullptr;
}

void leaveFaultedItem(ItemFiber* f) {
  f->state = ItemState::Faulted;
  tsanSwitchTo(f->tsanSched);
  vek_context_jump(f->sched, nullptr);
  std::abort();  // never resumed: the block runner makes a new context
}

}  // namespace vekemu
