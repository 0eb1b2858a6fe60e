// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// SHA-256: the digests of code object images and the keys of vekcc's cache.
#ifndef VEK_EMU_COMMON_SHA256_H
#define VEK_EMU_COMMON_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vekemu {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  void update(const std::string& s) { update(s.data(), s.size()); }
  // Length-prefixed, so consecutive fields cannot run into each other.
  void field(const std::string& s);
  std::string hex();  // finishes the hash
  std::array<uint8_t, 32> digest();  // finishes the hash

  static std::array<uint8_t, 32> of(const void* data, size_t size);

  // Blocks go through the CPU's SHA instructions where it has them (a code
  // object load hashes every image); false forces the portable code, so the
  // tests can compare the two.
  static bool hardware();
  static void allowHardware(bool allow);

 private:
  void finish();
  void blocks(const uint8_t* p, size_t count);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace vekemu

#endif  // VEK_EMU_COMMON_SHA256_H
