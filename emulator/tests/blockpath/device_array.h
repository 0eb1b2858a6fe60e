// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A device allocation filled from and read back into host vectors.
#ifndef VEK_EMU_TESTS_BLOCKPATH_DEVICE_ARRAY_H
#define VEK_EMU_TESTS_BLOCKPATH_DEVICE_ARRAY_H

#include <catch2/catch_test_macros.hpp>
#include <vector>

#include "vek/vek_runtime.h"

namespace blockpath {

template <typename T>
class DeviceArray {
 public:
  explicit DeviceArray(const std::vector<T>& host) : size_(host.size()) {
    REQUIRE(vekMalloc(&p_, bytes()) == vekSuccess);
    REQUIRE(vekMemcpy(p_, host.data(), bytes(), vekMemcpyHostToDevice) == vekSuccess);
  }
  DeviceArray(size_t n, T fill) : DeviceArray(std::vector<T>(n, fill)) {}
  ~DeviceArray() { vekFree(p_); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  T* get() const { return p_; }
  std::vector<T> read() const {
    std::vector<T> h(size_);
    REQUIRE(vekMemcpy(h.data(), p_, bytes(), vekMemcpyDeviceToHost) == vekSuccess);
    return h;
  }

 private:
  size_t bytes() const { return size_ * sizeof(T); }
  size_t size_;
  T* p_ = nullptr;
};

// Values in [0, 997), varying with the index and the seed.
inline std::vector<int> inputs(size_t n, int seed = 0) {
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int>((i * 7919 + 13 + static_cast<size_t>(seed) * 31) % 997);
  return v;
}

}  // namespace blockpath

#endif  // VEK_EMU_TESTS_BLOCKPATH_DEVICE_ARRAY_H
