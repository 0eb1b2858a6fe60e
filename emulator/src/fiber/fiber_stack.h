// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Stacks for work-item fibers: mapped on demand (pages cost memory only once
// touched), with inaccessible address space below each, kept per thread for
// reuse.
#ifndef VEK_EMU_SRC_FIBER_FIBER_STACK_H
#define VEK_EMU_SRC_FIBER_FIBER_STACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vek/vek_runtime.h"

namespace vekemu {

struct FiberStack {
  char* bottom = nullptr;  // lowest usable byte; the guard lies below
  char* limit = nullptr;   // what compiled device code may use lies above (abi::kStackMargin above bottom)
  char* top = nullptr;     // one past the highest usable byte
  size_t size() const { return static_cast<size_t>(top - bottom); }
  bool contains(uintptr_t a) const { return a >= uintptr_t(bottom) && a < uintptr_t(top); }
  bool inGuard(uintptr_t a) const;
};

class StackPool {
 public:
  // Stacks of `size` bytes (rounded up to whole pages) above their limit,
  // and the margin below it.
  explicit StackPool(size_t size);
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;
  ~StackPool();

  // Throws std::bad_alloc when the address space runs out.
  FiberStack allocate();
  void release(const FiberStack& s) noexcept;

  // A work-item whose frame is larger than what is left of its stack moves
  // its stack pointer past the bottom in one step (kernels are not built
  // with stack probes): a guard of 1 MiB makes such frames fault too, not
  // write into whatever is mapped below. Address space only, no memory.
  static constexpr size_t kGuardSize = 1024 * 1024;

 private:
  size_t size_;
  size_t mapSize_;
  std::vector<void*> free_;
  size_t stagger_ = 0;
};

}  // namespace vekemu

// The running work-item's stack limit, which device code compiled with
// checks compares its stack pointer with on entry; 0 while the thread runs
// no work-item, so that host code calling a device function always passes.
// Initial-exec, and __thread so that no C++ wrapper function is involved:
// device code reaches it without a call.
VEK_API __thread uintptr_t __vek_stack_limit __attribute__((tls_model("initial-exec")));

#endif  // VEK_EMU_SRC_FIBER_FIBER_STACK_H
