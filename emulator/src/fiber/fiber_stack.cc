// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "fiber/fiber_stack.h"

#include <sys/mman.h>

#include <new>

#include "vek/detail/abi.h"

extern "C" {
__attribute__((visibility("default"))) __thread uintptr_t __vek_stack_limit
    __attribute__((tls_model("initial-exec"))) = 0;
}

namespace vekemu {

namespace {

// Each stack's top sits at its own multiple of 64 bytes within one spare page
// (kStagger): with every top at the same page offset, the frames that the
// fibers of a block switch through all fall into the same few cache sets.
constexpr size_t kStagger = 4096;
constexpr size_t kMaxPooledStacks = 1100;
constexpr size_t kPage = 4096;

}  // namespace

bool FiberStack::inGuard(uintptr_t a) const {
  return a < uintptr_t(bottom) && a >= uintptr_t(bottom) - StackPool::kGuardSize;
}

StackPool::StackPool(size_t size)
    : size_((size + __vek::abi::kStackMargin + kPage - 1) / kPage * kPage),
      mapSize_(size_ + kGuardSize + kStagger) {}

StackPool::~StackPool() {
  for (void* p : free_) munmap(p, mapSize_);
}

FiberStack StackPool::allocate() {
  char* base;
  if (!free_.empty()) {
    base = static_cast<char*>(free_.back());
    free_.pop_back();
  } else {
    void* m =
        mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    if (mprotect(m, kGuardSize, PROT_NONE) != 0) {
      munmap(m, mapSize_);
      throw std::bad_alloc();
    }
    base = static_cast<char*>(m);
  }
  FiberStack s;
  s.bottom = base + kGuardSize;
  s.limit = s.bottom + __vek::abi::kStackMargin;
  s.top = base + mapSize_ - stagger_;
  stagger_ = (stagger_ + 64 * 7) % kStagger;  // 7: neighbours apart by more than a line pair
  return s;
}

void StackPool::release(const FiberStack& s) noexcept {
  char* base = s.bottom - kGuardSize;
  if (free_.size() < kMaxPooledStacks)
    free_.push_back(base);
  else
    munmap(base, mapSize_);
}

}  // namespace vekemu
