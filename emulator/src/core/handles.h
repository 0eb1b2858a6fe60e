// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Handles given to applications are table keys, never object addresses: a
// serial number that is never reused plus a kind tag in the top bits. A stale
// handle (after destroy or unload) or one of another kind is simply not
// found, so nothing foreign is ever dereferenced.
#ifndef VEK_EMU_SRC_CORE_HANDLES_H
#define VEK_EMU_SRC_CORE_HANDLES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace vekemu {

enum class HandleKind : uint64_t { Stream = 1, Event = 2, Context = 3, Module = 4, Function = 5 };

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : tag_(static_cast<uint64_t>(kind) << 56) {}

  uint64_t add(std::shared_ptr<T> obj) {
    const uint64_t h = tag_ | next_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::shared_mutex> lock(mu_);
    map_.emplace(h, std::move(obj));
    return h;
  }

  std::shared_ptr<T> get(uint64_t h) const {
    if ((h & kTagMask) != tag_) return nullptr;
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = map_.find(h);
    return it == map_.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> remove(uint64_t h) {
    if ((h & kTagMask) != tag_) return nullptr;
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto it = map_.find(h);
    if (it == map_.end()) return nullptr;
    std::shared_ptr<T> obj = std::move(it->second);
    map_.erase(it);
    return obj;
  }

  // Takes every object that `pred` holds for out of the table.
  template <typename Pred>
  std::vector<std::shared_ptr<T>> removeIf(Pred pred) {
    std::vector<std::shared_ptr<T>> out;
    std::unique_lock<std::shared_mutex> lock(mu_);
    for (auto it = map_.begin(); it != map_.end();) {
      if (pred(*it->second)) {
        out.push_back(std::move(it->second));
        it = map_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  template <typename Pred>
  std::vector<std::shared_ptr<T>> select(Pred pred) const {
    std::vector<std::shared_ptr<T>> out;
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& kv : map_)
      if (pred(*kv.second)) out.push_back(kv.second);
    return out;
  }

 private:
  static constexpr uint64_t kTagMask = 0xffull << 56;
  const uint64_t tag_;
  std::atomic<uint64_t> next_{1};
  mutable std::shared_mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<T>> map_;
};

template <typename H>
inline uint64_t handleValue(H h) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

template <typename H>
inline H toHandle(uint64_t v) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}

}  // namespace vekemu

#endif  // VEK_EMU_SRC_CORE_HANDLES_H
