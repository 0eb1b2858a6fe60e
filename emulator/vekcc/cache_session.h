// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One --genco build's use of the cache: the direct lookup from the source
// and the manifest, the lookup by the preprocessed text, and after a miss
// the store, the manifest record, the counters and the trim.
#ifndef VEK_EMU_VEKCC_CACHE_SESSION_H
#define VEK_EMU_VEKCC_CACHE_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cache.h"
#include "file_digest.h"

namespace vekcc {

// What a build tells the cache about itself.
struct CacheBuild {
  CacheKeyInputs inputs;              // but the preprocessed text and the cache folder
  std::vector<std::string> depFlags;  // the real compile's dependency flags
  std::string source;                 // as given
  bool wantsDeps = false;
  std::string depfile;  // the depfile the compile writes, when it wants one
  uint64_t limit = 0;   // the cache's limit; 0: none
  bool verbose = false;
  // The source preprocessed as the image compile sees it; `withDeps`
  // writes the depfile too. An exit status.
  std::function<int(bool withDeps, std::string* text)> preprocess;
};

class CacheSession {
 public:
  CacheSession(CodeObjectCache cache, CacheBuild build);

  // 0 with `found` and the code object on a hit; an exit status when
  // preprocessing fails.
  int find(std::vector<uint8_t>* bytes, bool* found);

  // After a miss was built and written: counted, and stored unless an input
  // changed during the build.
  void store(const std::vector<uint8_t>& file);

 private:
  bool directHit(std::vector<uint8_t>* bytes);
  int computeCacheKey();
  void recordManifest();
  bool compiledWhatWasKeyed();

  CodeObjectCache cache_;
  CacheBuild b_;
  std::string cacheKey_;
  std::string directKey_;  // empty: no direct mode for this build
  std::string movedKey_;   // empty: no record for this text in another folder
  bool keyNamesSource_ = true;
  FileStamp sourceStamp_;  // before its digest went into the direct key
  DirectKeyInputs direct_;
  std::vector<std::string> included_;                    // the files preprocessing read, but the source
  std::vector<std::pair<std::string, FileStamp>> read_;  // every file preprocessing read, stamped after it
  std::string preprocessed_;                             // the text the cache key was made of
  int64_t directStartNs_ = 0;                            // when the source was read for the direct key
  int64_t preprocessStartNs_ = 0;
};

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_CACHE_SESSION_H
