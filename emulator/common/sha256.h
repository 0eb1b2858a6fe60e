// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// SHA-256: the digests of code object images and the keys of vekcc's cache.
// OpenSSL's libcrypto does the hashing (with the CPU's SHA instructions where
// it has them: a code object load hashes every image), through its direct
// SHA256_* functions: the EVP interface starts libcrypto's provider machinery
// at its first use, 1.5 ms of every process that hashes anything.
#ifndef VEK_EMU_COMMON_SHA256_H
#define VEK_EMU_COMMON_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct SHA256state_st;

namespace vekemu {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(const std::string& s) { update(s.data(), s.size()); }
  // Length-prefixed, so consecutive fields cannot run into each other.
  void field(const std::string& s);
  std::string hex();  // finishes the hash
  Digest digest();    // finishes the hash

  static Digest of(const void* data, size_t size);

 private:
  void finish();
  SHA256state_st* ctx_;
  Digest digest_{};
  bool done_ = false;
};

}  // namespace vekemu

#endif  // VEK_EMU_COMMON_SHA256_H
