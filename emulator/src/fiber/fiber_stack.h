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

namespace vekemu {

struct FiberStack {
  char* bottom = nullptr;  // lowest usable byte; the guard lies below
  char* top = nullptr;     // one past the highest usable byte
  size_t size() const { return static_cast<size_t>(top - bottom); }
  bool contains(uintptr_t a) const { return a >= uintptr_t(bottom) && a < uintptr_t(top); }
  bool inGuard(uintptr_t a) const;
};

class StackPool {
 public:
  // Stacks of `size` usable bytes (rounded up to whole pages).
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

#endif  // VEK_EMU_SRC_FIBER_FIBER_STACK_H
