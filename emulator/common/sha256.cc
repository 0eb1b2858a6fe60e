// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <new>

namespace vekemu {

namespace {

// A failure here means libcrypto could not allocate or lost its SHA-256:
// the callers' allocation-failure handling covers both.
void require(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, size_t size) {
  if (size) require(EVP_DigestUpdate(ctx_, data, size));
}

void Sha256::field(const std::string& s) {
  const uint64_t n = s.size();
  update(&n, sizeof n);
  update(s);
}

void Sha256::finish() {
  if (done_) return;
  unsigned int n = 0;
  require(EVP_DigestFinal_ex(ctx_, digest_.data(), &n));
  done_ = true;
}

Sha256::Digest Sha256::digest() {
  finish();
  return digest_;
}

std::string Sha256::hex() {
  finish();
  std::string out;
  char b[3];
  for (uint8_t v : digest_) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

Sha256::Digest Sha256::of(const void* data, size_t size) {
  Digest d;
  unsigned int n = 0;
  require(EVP_Digest(data, size, d.data(), &n, EVP_sha256(), nullptr));
  return d;
}

}  // namespace vekemu
