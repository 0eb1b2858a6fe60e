// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// SHA-256, for the keys of vekcc's code object cache.
#ifndef VEKCC_SHA256_H
#define VEKCC_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vekcc {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  void update(const std::string& s) { update(s.data(), s.size()); }
  // Length-prefixed, so consecutive fields cannot run into each other.
  void field(const std::string& s);
  std::string hex();  // finishes the hash

 private:
  void block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace vekcc

#endif  // VEKCC_SHA256_H
