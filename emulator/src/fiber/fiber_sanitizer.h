// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// What the sanitizers must be told about fibers; nothing in other builds.
//
// ThreadSanitizer must hear of every switch between a worker's own stack
// and a fiber's, just before it, or it mixes their call stacks. All the
// work-items of a block share one ThreadSanitizer fiber per worker: they run
// one after another on one thread, and a fiber of its own for each would cost
// ThreadSanitizer a thread's state apiece (it runs out of memory on big
// grids). Every switch orders the two sides, as running on one thread does.
// The fiber files are built without ThreadSanitizer's call-stack tracking
// (see CMakeLists.txt): their frames span the switches and would unbalance it.
//
// AddressSanitizer hears of switches in the ucontext back end; here it only
// learns that a stack left in mid-call holds no live
// frames any more (a faulted or abandoned work-item).
#ifndef VEK_EMU_SRC_FIBER_FIBER_SANITIZER_H
#define VEK_EMU_SRC_FIBER_FIBER_SANITIZER_H

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#endif

namespace vekemu {

#if defined(__SANITIZE_THREAD__)
inline void* tsanCurrentFiber() {
  return __tsan_get_current_fiber();
}
inline void* tsanCreateFiber() {
  return __tsan_create_fiber(0);
}
inline void tsanDestroyFiber(void* fiber) {
  __tsan_destroy_fiber(fiber);
}
inline void tsanSwitchTo(void* fiber) {
  __tsan_switch_to_fiber(fiber, 0);
}
#else
inline void* tsanCurrentFiber() {
  return nullptr;
}
inline void* tsanCreateFiber() {
  return nullptr;
}
inline void tsanDestroyFiber(void*) {}
inline void tsanSwitchTo(void*) {}
#endif

inline void asanForgetStack(void* bottom, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  // Whole pages of shadow are dropped rather than cleared: clearing writes
  // an eighth of the stack's size (VEK_EMU_STACK goes up to 1 GiB).
  size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  const uintptr_t b = reinterpret_cast<uintptr_t>(bottom), e = b + size;
  const uintptr_t page = 4096;
  const uintptr_t sb = ((b >> scale) + offset + page - 1) & ~(page - 1),
                  se = ((e >> scale) + offset) & ~(page - 1);
  if (sb >= se) {
    __asan_unpoison_memory_region(bottom, size);
    return;
  }
  madvise(reinterpret_cast<void*>(sb), se - sb, MADV_DONTNEED);  // private anonymous shadow reads back as 0
  const uintptr_t mb = (sb - offset) << scale, me = (se - offset) << scale;
  __asan_unpoison_memory_region(bottom, mb - b);
  __asan_unpoison_memory_region(reinterpret_cast<void*>(me), e - me);
#else
  (void)bottom;
  (void)size;
#endif
}

// Sanitizers put redzones around every frame: fibers need larger stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerStackFactor = 4;
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif

}  // namespace vekemu

#endif  // VEK_EMU_SRC_FIBER_FIBER_SANITIZER_H
