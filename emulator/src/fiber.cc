// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// All fiber code lives here, so a sanitizer build can switch this one file to
// Boost.Context's ucontext implementation (BOOST_USE_UCONTEXT, BOOST_USE_ASAN)
// and get the stack-switch annotations AddressSanitizer needs.
#include "fiber.h"

#include <sys/mman.h>

#include <boost/context/fiber.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "debug.h"
#include "device.h"
#include "faults.h"
#include "workitem.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ctx = boost::context;

#if defined(BOOST_USE_UCONTEXT)
// Debian's libboost_context is built for fcontext and lacks the one
// out-of-line function of the ucontext back end: each thread's running
// fiber record, starting with a record of the thread's own context. That
// record lives in thread-local storage and is never destroyed (it owns no
// heap memory), so fibers unwound by other thread-local destructors at
// thread exit still find it.
namespace boost::context::detail {
fiber_activation_record*& fiber_activation_record::current() noexcept {
  alignas(fiber_activation_record) thread_local unsigned char mainRecord[sizeof(fiber_activation_record)];
  thread_local fiber_activation_record* running = nullptr;
  if (!running) running = new (mainRecord) fiber_activation_record();
  return running;
}
}  // namespace boost::context::detail
#endif

#if !defined(BOOST_USE_UCONTEXT) && defined(__x86_64__) && defined(__ELF__)
// Boost's x86-64 context switch saves and restores MXCSR and the x87
// control word on every switch; those two instructions took over half its
// time, and a barrier switches twice per work-item. These three functions
// replace the library's (same frame layout, same calling convention) for
// this library only (hidden symbols bind locally); work-items of one thread
// share its floating-point control state, as they do between barriers.
// Frame below the return address: 8 unused bytes, r12, r13, r14, r15, rbx, rbp.
asm(R"(
  .pushsection .text
  .globl jump_fcontext
  .hidden jump_fcontext
  .type jump_fcontext, @function
  .p2align 4
jump_fcontext:
  leaq -0x38(%rsp), %rsp
  movq %r12, 0x8(%rsp)
  movq %r13, 0x10(%rsp)
  movq %r14, 0x18(%rsp)
  movq %r15, 0x20(%rsp)
  movq %rbx, 0x28(%rsp)
  movq %rbp, 0x30(%rsp)
  movq %rsp, %rax
  movq %rdi, %rsp
  movq 0x38(%rsp), %r8
  movq 0x8(%rsp), %r12
  movq 0x10(%rsp), %r13
  movq 0x18(%rsp), %r14
  movq 0x20(%rsp), %r15
  movq 0x28(%rsp), %rbx
  movq 0x30(%rsp), %rbp
  leaq 0x40(%rsp), %rsp
  movq %rsi, %rdx
  movq %rax, %rdi
  jmp *%r8
  .size jump_fcontext, .-jump_fcontext

  .globl ontop_fcontext
  .hidden ontop_fcontext
  .type ontop_fcontext, @function
  .p2align 4
ontop_fcontext:
  movq %rdx, %r8
  leaq -0x38(%rsp), %rsp
  movq %r12, 0x8(%rsp)
  movq %r13, 0x10(%rsp)
  movq %r14, 0x18(%rsp)
  movq %r15, 0x20(%rsp)
  movq %rbx, 0x28(%rsp)
  movq %rbp, 0x30(%rsp)
  movq %rsp, %rax
  movq %rdi, %rsp
  movq 0x8(%rsp), %r12
  movq 0x10(%rsp), %r13
  movq 0x18(%rsp), %r14
  movq 0x20(%rsp), %r15
  movq 0x28(%rsp), %rbx
  movq 0x30(%rsp), %rbp
  leaq 0x38(%rsp), %rsp
  movq %rsi, %rdx
  movq %rax, %rdi
  jmp *%r8
  .size ontop_fcontext, .-ontop_fcontext

  .globl make_fcontext
  .hidden make_fcontext
  .type make_fcontext, @function
  .p2align 4
make_fcontext:
  movq %rdi, %rax
  andq $-16, %rax
  leaq -0x40(%rax), %rax
  movq %rdx, 0x28(%rax)
  leaq vek_fcontext_trampoline(%rip), %rcx
  movq %rcx, 0x38(%rax)
  leaq vek_fcontext_finish(%rip), %rcx
  movq %rcx, 0x30(%rax)
  ret
vek_fcontext_trampoline:
  push %rbp
  jmp *%rbx
vek_fcontext_finish:
  xorl %edi, %edi
  call _exit@PLT
  hlt
  .size make_fcontext, .-make_fcontext
  .popsection
)");
#endif

namespace vekemu {

namespace {

// ThreadSanitizer must be told of every switch between a worker's own stack
// and a fiber's, just before it, or it mixes their call stacks. All the
// work-items of a block share one ThreadSanitizer fiber per worker: they run
// one after another on one thread, and a fiber of its own for each would cost
// ThreadSanitizer a thread's state apiece (it runs out of memory on big
// grids). Every switch orders the two sides, as running on one thread does.
// This file is built without ThreadSanitizer's call-stack tracking (see
// CMakeLists.txt): its frames span the switches and would unbalance it.
#if defined(__SANITIZE_THREAD__)
void* tsanCurrentFiber() {
  return __tsan_get_current_fiber();
}
void* tsanCreateFiber() {
  return __tsan_create_fiber(0);
}
void tsanDestroyFiber(void* fiber) {
  __tsan_destroy_fiber(fiber);
}
void tsanSwitchTo(void* fiber) {
  __tsan_switch_to_fiber(fiber, 0);
}
#else
void* tsanCurrentFiber() {
  return nullptr;
}
void* tsanCreateFiber() {
  return nullptr;
}
void tsanDestroyFiber(void*) {}
void tsanSwitchTo(void*) {}
#endif

#if defined(BOOST_USE_ASAN) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackSize = 1024 * 1024;  // sanitizers need room for their redzones
#else
constexpr size_t kStackSize = 256 * 1024;
#endif
constexpr size_t kGuardSize = 4096;
// Each stack's top sits at its own multiple of 64 bytes within one spare page
// (kStagger): with every top at the same page offset, the frames that the
// fibers of a block switch through all fall into the same few cache sets.
constexpr size_t kStagger = 4096;
constexpr size_t kMapSize = kStackSize + kGuardSize + kStagger;
constexpr size_t kMaxPooledStacks = 1100;

// Fiber stacks with a guard page below each; kept per thread for reuse.
class StackPool {
 public:
  StackPool() = default;
  StackPool(const StackPool&) = delete;
  ~StackPool() {
    for (void* p : free_) munmap(p, kMapSize);
  }

  ctx::stack_context allocate() {
    void* base;
    if (!free_.empty()) {
      base = free_.back();
      free_.pop_back();
    } else {
      base =
          mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (base == MAP_FAILED) throw std::bad_alloc();
      if (mprotect(base, kGuardSize, PROT_NONE) != 0) {
        munmap(base, kMapSize);
        throw std::bad_alloc();
      }
    }
    ctx::stack_context sc;
    sc.size = kStackSize + kStagger - stagger_;
    sc.sp = static_cast<char*>(base) + kMapSize - stagger_;
    stagger_ = (stagger_ + 64 * 7) % kStagger;  // 7: neighbours apart by more than a line pair
    return sc;
  }

  void deallocate(ctx::stack_context& sc) noexcept {
    void* base = static_cast<char*>(sc.sp) - sc.size - kGuardSize;
    if (free_.size() < kMaxPooledStacks)
      free_.push_back(base);
    else
      munmap(base, kMapSize);
  }

 private:
  std::vector<void*> free_;
  size_t stagger_ = 0;
};

struct PoolAllocator {
  StackPool* pool;
  ctx::stack_context allocate() { return pool->allocate(); }
  void deallocate(ctx::stack_context& sc) noexcept { pool->deallocate(sc); }
};

enum class ItemState : uint8_t { Running, AtBarrier, Done, Failed };

// Per-fiber state: the work-item, its suspended context and the scheduler's.
// A fiber outlives its work-item: when the item ends it parks, and the next
// block's item of the same index runs on it (no new fiber per work-item).
struct ItemFiber {
  __vek::WorkItem wi;
  KernelRun* run = nullptr;
  ctx::fiber self;   // the item while it is suspended
  ctx::fiber sched;  // the scheduler while the item runs
  ItemState state = ItemState::Done;
  void* tsanFiber = nullptr;  // ThreadSanitizer's view of `self` and `sched`
  void* tsanSched = nullptr;
};

// A barrier reached where the block cannot wait for it.
struct BarrierMisuse : std::runtime_error {
  BarrierMisuse()
      : std::runtime_error(
            "__syncthreads() reached by a work-item after work-item 0 of its block ended without "
            "reaching it (divergent barrier)") {}
};

void destroy(ItemFiber& f);

// What a thread needs to run blocks; made on the first block it runs.
struct BlockScheduler {
  std::vector<std::unique_ptr<ItemFiber>> items;  // fibers hold their address
  StackPool stacks;
  __vek::WorkItem plain{};
  void* dynamicShared = nullptr;
  void* tsanItems = nullptr;  // the work-items' ThreadSanitizer fiber

  BlockScheduler() {
    dynamicShared = std::aligned_alloc(256, kSharedMemPerBlock);
    if (!dynamicShared) throw std::bad_alloc();
    tsanItems = tsanCreateFiber();
  }
  ~BlockScheduler() {
    for (auto& f : items) destroy(*f);
    items.clear();
    std::free(dynamicShared);
    if (tsanItems) tsanDestroyFiber(tsanItems);
  }
};

std::unique_ptr<BlockScheduler>& schedulerSlot() {
  thread_local std::unique_ptr<BlockScheduler> s;
  return s;
}

BlockScheduler& scheduler() {
  std::unique_ptr<BlockScheduler>& s = schedulerSlot();
  if (!s) s = std::make_unique<BlockScheduler>();
  return *s;
}

dim3 threadIndexOf(uint32_t i, const dim3& b) {
  return dim3(i % b.x, (i / b.x) % b.y, i / (b.x * b.y));
}

std::string where(const KernelRun& k, const __vek::WorkItem& wi) {
  char buf[160];
  snprintf(buf, sizeof buf, "kernel %s, block (%u,%u,%u), work-item (%u,%u,%u)", k.kernelName, wi.bid.x,
           wi.bid.y, wi.bid.z, wi.tid.x, wi.tid.y, wi.tid.z);
  return buf;
}

void resume(ItemFiber& f) {
  tCurrentItem = &f.wi;
  f.tsanSched = tsanCurrentFiber();
  tsanSwitchTo(f.tsanFiber);
  f.self = std::move(f.self).resume();
}

void start(ItemFiber& f, KernelRun& k, BlockScheduler& s) {
  f.state = ItemState::Running;
  f.run = &k;
  f.tsanFiber = s.tsanItems;
  if (!f.self) {
    f.self = ctx::fiber(std::allocator_arg, PoolAllocator{&s.stacks}, [&f](ctx::fiber&& back) {
      f.sched = std::move(back);
      for (;;) {
        KernelRun& run = *f.run;
        try {
          run.info->invoke(run.args);
          f.state = ItemState::Done;
        } catch (const ctx::detail::forced_unwind&) {
          tsanSwitchTo(f.tsanSched);
          throw;  // a suspended fiber being destroyed: let Boost unwind it
        } catch (const std::exception& e) {
          f.state = ItemState::Failed;
          run.fail(where(run, f.wi) + ": " + e.what());
        } catch (...) {
          f.state = ItemState::Failed;
          run.fail(where(run, f.wi) + ": unknown exception");
        }
        // Park until the next work-item.
        tsanSwitchTo(f.tsanSched);
        try {
          f.sched = std::move(f.sched).resume();
        } catch (const ctx::detail::forced_unwind&) {
          tsanSwitchTo(f.tsanSched);
          throw;
        }
      }
      return std::move(f.sched);
    });
  }
  resume(f);
}

// Destroys a fiber; a suspended work-item's stack is unwound in it.
void destroy(ItemFiber& f) {
  if (!f.self) return;
  tCurrentItem = &f.wi;
  f.tsanSched = tsanCurrentFiber();
  tsanSwitchTo(f.tsanFiber);
  f.self = ctx::fiber();
}

// Ends a block early: work-items stopped at a barrier are unwound; parked
// fibers (their item ended or threw) stay for the next block.
void discard(BlockScheduler& s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (s.items[i]->state == ItemState::AtBarrier || s.items[i]->state == ItemState::Running)
      destroy(*s.items[i]);
}

void runPlain(KernelRun& k, BlockScheduler& s, const dim3& bid, uint32_t first) {
  __vek::WorkItem& wi = s.plain;
  wi.tid = threadIndexOf(first, k.block);
  wi.bid = bid;
  wi.bdim = k.block;
  wi.gdim = k.grid;
  wi.dynamicShared = s.dynamicShared;
  wi.scheduler = nullptr;
  tCurrentItem = &wi;
  try {
    k.info->runRange(k.args, first, k.itemsPerBlock);
  } catch (const std::exception& e) {
    k.fail(where(k, wi) + ": " + e.what());
  } catch (...) {
    k.fail(where(k, wi) + ": unknown exception");
  }
}

void runFibers(KernelRun& k, BlockScheduler& s, const dim3& bid) {
  const uint32_t n = k.itemsPerBlock;
  while (s.items.size() < n) s.items.push_back(std::make_unique<ItemFiber>());
  dim3 tid(0, 0, 0);  // of the next item to start, stepped x fastest (no divisions)
  auto init = [&](uint32_t i) -> ItemFiber& {
    ItemFiber& f = *s.items[i];
    f.wi.tid = tid;
    f.wi.bid = bid;
    f.wi.bdim = k.block;
    f.wi.gdim = k.grid;
    f.wi.dynamicShared = s.dynamicShared;
    f.wi.scheduler = &f;
    if (++tid.x == k.block.x) {
      tid.x = 0;
      if (++tid.y == k.block.y) {
        tid.y = 0;
        ++tid.z;
      }
    }
    return f;
  };

  // Item 0 finds out whether this block needs fibers at all.
  try {
    start(init(0), k, s);
  } catch (const std::bad_alloc&) {
    k.fail(std::string("kernel ") + k.kernelName + ": out of memory for fiber stacks");
    return;
  }
  if (s.items[0]->state == ItemState::Done) {
    if (n > 1) runPlain(k, s, bid, 1);
    return;
  }
  if (s.items[0]->state == ItemState::Failed) return;

  // Items are counted as they stop, in index order, so a round needs no scan:
  // `ended` is the lowest-numbered item that ended in it.
  uint32_t done = 0;
  const ItemFiber* ended = nullptr;
  auto stopped = [&](const ItemFiber& f) {
    if (f.state == ItemState::Done && done++ == 0) ended = &f;
  };
  uint32_t started = 1;
  try {
    for (; started < n; ++started) {
      start(init(started), k, s);
      if (s.items[started]->state == ItemState::Failed) {
        discard(s, started + 1);
        return;
      }
      stopped(*s.items[started]);
    }
  } catch (const std::bad_alloc&) {
    k.fail(std::string("kernel ") + k.kernelName + ": out of memory for fiber stacks");
    discard(s, started);
    return;
  }

  for (;;) {
    if (done == n) return;
    if (done != 0) {
      k.fail(where(k, ended->wi) + ": ended while " + std::to_string(n - done) +
             " work-item(s) of its block wait at __syncthreads() (divergent barrier)");
      discard(s, n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      resume(*s.items[i]);
      if (s.items[i]->state == ItemState::Failed) {
        discard(s, n);
        return;
      }
      stopped(*s.items[i]);
    }
  }
}

}  // namespace

void releaseThreadFibers() {
  // Parked fibers need the fiber library's per-thread state, which thread
  // exit may destroy first; so they go while the thread still runs.
  schedulerSlot().reset();
}

size_t fiberStackSize() {
  return kStackSize;
}

void runBlock(KernelRun& k, const dim3& bid) {
  BlockScheduler& s = scheduler();
  // Shared memory is not cleared between blocks on hardware either; a
  // pattern makes a read before the first write show up the same way every run.
  if (k.dynamicShared) std::memset(s.dynamicShared, 0xA5, k.dynamicShared);
  __vek::WorkItem* const saved = tCurrentItem;
  runFibers(k, s, bid);
  tCurrentItem = saved;
}

}  // namespace vekemu

VEK_API void __vek_syncthreads(void) {
  using namespace vekemu;
  if (faultOn(Fault::BarrierNoop)) return;
  __vek::WorkItem* wi = tCurrentItem;
  if (!wi) {
    fprintf(stderr, "vek: __syncthreads() called outside a kernel; ignored\n");
    return;
  }
  if (!wi->scheduler) throw BarrierMisuse();
  auto* f = static_cast<ItemFiber*>(wi->scheduler);
  f->state = ItemState::AtBarrier;
  tsanSwitchTo(f->tsanSched);
  f->sched = std::move(f->sched).resume();
  f->state = ItemState::Running;
}
