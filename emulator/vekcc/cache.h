// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache of `vekcc --genco` results: code object files keyed by a hash of
// the preprocessed source, the flags, the compiler, vekcc itself and the
// architectures, in $XDG_CACHE_HOME/vekcc or ~/.cache/vekcc (directory 0700,
// files 0600, replaced atomically). VEKCC_NO_CACHE=1 turns it off.
#ifndef VEKCC_CACHE_H
#define VEKCC_CACHE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vekcc {

class CodeObjectCache {
 public:
  // Disabled when VEKCC_NO_CACHE=1, or when no private cache folder can be had.
  static CodeObjectCache open();
  bool enabled() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }

  // A valid container with exactly `archs` as entries; a damaged one is removed.
  bool lookup(const std::string& key, const std::vector<std::string>& archs,
              std::vector<uint8_t>* bytes) const;
  void store(const std::string& key, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path(const std::string& key) const { return dir_ + "/" + key + ".code"; }
  std::string dir_;
};

// Identity of an executable for cache keys: resolved path, size and mtime.
std::string fileIdentity(const std::string& program);

}  // namespace vekcc

#endif  // VEKCC_CACHE_H
