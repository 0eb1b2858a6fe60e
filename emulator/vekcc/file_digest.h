// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// File digests for the cache, and the stamp (device, inode, size, mtime and
// ctime to the nanosecond) that lets an unchanged file skip being read
// again. ctime cannot be set back by a user, so a rewrite changes the stamp;
// the exception is a same-size rewrite within one tick of the file clock,
// which is why only settled stamps are trusted: left alone for 100 ms before
// they were taken (2 s on file systems that keep whole seconds).
#ifndef VEK_EMU_VEKCC_FILE_DIGEST_H
#define VEK_EMU_VEKCC_FILE_DIGEST_H

#include <cstdint>
#include <string>

#include "sha256.h"

namespace vekcc {

using Digest = vekemu::Sha256::Digest;

struct FileStamp {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};

// False unless `path` is a regular file.
bool stampOf(const std::string& path, FileStamp* stamp);
bool stampSettled(const FileStamp& stamp);
bool stampSettledAt(const FileStamp& stamp, int64_t whenNs);  // settled by that time (CLOCK_REALTIME)
int64_t realTimeNs();

// The digest of a file's content; `text`, when given, receives the content.
bool digestFile(const std::string& path, Digest* digest, std::string* text = nullptr);

// digestFile, remembered in `cacheDir` under the file's settled stamp, so a
// large unchanged file (the block pass plugin) is hashed once, not per build.
bool rememberedDigest(const std::string& cacheDir, const std::string& path, Digest* digest);

std::string hexOf(const Digest& d);
bool digestFromHex(const std::string& hex, Digest* d);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_FILE_DIGEST_H
