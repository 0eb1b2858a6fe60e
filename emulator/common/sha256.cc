// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "sha256.h"

// Deprecated since OpenSSL 3.0 in favour of EVP, yet kept (see sha256.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdio>
#include <new>

namespace vekemu {

namespace {

// These functions fail only on null arguments; a failure is treated as the
// allocation failure callers handle.
void require(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : ctx_(new SHA256_CTX) {
  if (SHA256_Init(ctx_) != 1) {
    delete ctx_;
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  delete ctx_;
}

void Sha256::update(const void* data, size_t size) {
  if (size) require(SHA256_Update(ctx_, data, size));
}

void Sha256::field(const std::string& s) {
  const uint64_t n = s.size();
  update(&n, sizeof n);
  update(s);
}

void Sha256::finish() {
  if (done_) return;
  require(SHA256_Final(digest_.data(), ctx_));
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
  SHA256_CTX c;
  require(SHA256_Init(&c));
  if (size) require(SHA256_Update(&c, data, size));
  require(SHA256_Final(d.data(), &c));
  return d;
}

}  // namespace vekemu
