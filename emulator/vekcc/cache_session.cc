// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "cache_session.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include "cache_limit.h"
#include "cache_stats.h"
#include "manifest.h"
#include "moved_source.h"
#include "process.h"

namespace vekcc {

CacheSession::CacheSession(CodeObjectCache cache, CacheBuild build)
    : cache_(std::move(cache)), b_(std::move(build)) {
  b_.inputs.cacheDir = cache_.dir();
}

int CacheSession::find(std::vector<uint8_t>* bytes, bool* found) {
  *found = false;
  if (directHit(bytes)) {
    countCacheEvent(cache_.dir(), CacheEvent::DirectHit);
    *found = true;
    return 0;
  }
  if (int rc = computeCacheKey(); rc != 0) return rc;
  if (!cacheKey_.empty() && cache_.lookup(cacheKey_, b_.inputs.archs, bytes)) {
    if (b_.verbose) std::fprintf(stderr, "vekcc: cached in %s (preprocessed)\n", cache_.dir().c_str());
    countCacheEvent(cache_.dir(), CacheEvent::PreprocessedHit);
    recordManifest();
    trimCache(cache_.dir(), b_.limit);
    *found = true;
  }
  return 0;
}

void CacheSession::store(const std::vector<uint8_t>& file) {
  if (cacheKey_.empty()) return;
  countCacheEvent(cache_.dir(), CacheEvent::Miss);
  if (!compiledWhatWasKeyed()) {
    countCacheEvent(cache_.dir(), CacheEvent::NotStored);
    if (b_.verbose)
      std::fprintf(stderr, "vekcc: not cached: '%s' or a file it includes changed during the build\n",
                   b_.source.c_str());
    return;
  }
  cache_.store(cacheKey_, file);
  recordManifest();
  trimCache(cache_.dir(), b_.limit);
}

// A hit found from the source, the flags and the manifest of the files it
// included last time, without running the compiler; the depfile that run
// wrote is written again.
bool CacheSession::directHit(std::vector<uint8_t>* bytes) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return false;
  direct_.cwd = cwd;
  direct_.sourcePath = b_.source[0] == '/' ? b_.source : direct_.cwd + "/" + b_.source;
  direct_.depFlags = b_.depFlags;
  std::string why;
  directStartNs_ = realTimeNs();
  if (!stampOf(direct_.sourcePath, &sourceStamp_)) sourceStamp_ = FileStamp{};
  directKey_ = directKey(b_.inputs, direct_, &why);
  if (directKey_.empty()) {
    if (b_.verbose) std::fprintf(stderr, "vekcc: not cached: %s\n", why.c_str());
    return false;
  }
  // A depfile names the source's folder, so only builds without one move.
  if (!b_.wantsDeps && canonicalSource(direct_.sourcePath)) movedKey_ = movedKey(b_.inputs, direct_, &why);
  ManifestRecord r;
  const char* how = "direct, no compiler run";
  if (!findRecord(cache_.dir(), directKey_, &r) || r.hasDepfile != b_.wantsDeps) {
    if (movedKey_.empty() || !aloneInFolder(direct_.sourcePath) || !findRecord(cache_.dir(), movedKey_, &r) ||
        r.hasDepfile)
      return false;
    how = "direct, the same source in another folder, no compiler run";
  }
  if (!cache_.lookup(r.entryKey, b_.inputs.archs, bytes)) return false;
  if (r.hasDepfile && !writeFile(b_.depfile, r.depfile.data(), r.depfile.size())) return false;
  if (b_.verbose) std::fprintf(stderr, "vekcc: cached in %s (%s)\n", cache_.dir().c_str(), how);
  return true;
}

// The key covers everything the image depends on; preprocessing also
// writes the depfile, so a cache hit leaves the same one behind.
int CacheSession::computeCacheKey() {
  CacheKeyInputs in = b_.inputs;
  preprocessStartNs_ = realTimeNs();
  if (int rc = b_.preprocess(true, &in.preprocessed); rc != 0) return rc;
  // What preprocessing read, as it stands now, for the check before storing.
  for (auto& f : includedFiles(in.preprocessed, direct_.cwd.empty() ? "." : direct_.cwd)) {
    FileStamp s;
    if (!stampOf(f, &s)) s = FileStamp{};
    read_.emplace_back(std::move(f), s);
  }
  preprocessed_ = in.preprocessed;
  std::string why;
  cacheKey_ = cacheKey(in, &why, &keyNamesSource_);
  if (cacheKey_.empty() && b_.verbose) std::fprintf(stderr, "vekcc: not cached: %s\n", why.c_str());
  if (!directKey_.empty()) {
    // The source itself is in the direct key, by content.
    for (auto& f : includedFiles(in.preprocessed, direct_.cwd))
      if (f != direct_.sourcePath) included_.push_back(std::move(f));
  }
  return 0;
}

// After a build or a preprocessed hit: what it read, for the next direct hit.
void CacheSession::recordManifest() {
  if (directKey_.empty() || cacheKey_.empty()) return;
  ManifestRecord r;
  r.entryKey = cacheKey_;
  std::string why;
  FileStamp source;
  // A source changed since its digest went into the direct key would pair
  // the key with another text.
  if (!stampOf(direct_.sourcePath, &source) || !(source == sourceStamp_) ||
      directKey(b_.inputs, direct_, &why) != directKey_) {
    if (b_.verbose)
      std::fprintf(stderr, "vekcc: no manifest: '%s' changed during the build\n", b_.source.c_str());
    return;
  }
  if (!makeRecord(included_, preprocessStartNs_, &r, &why)) {
    if (b_.verbose) std::fprintf(stderr, "vekcc: no manifest: %s\n", why.c_str());
    return;
  }
  if (b_.wantsDeps) {
    std::vector<uint8_t> dep;
    if (!readFile(b_.depfile, &dep)) return;
    r.hasDepfile = true;
    r.depfile.assign(dep.begin(), dep.end());
  }
  // Only a settled source can be trusted not to have been rewritten within
  // one tick of the file clock after its digest was taken (file_digest.h).
  if (stampSettledAt(source, directStartNs_)) {
    addRecord(cache_.dir(), directKey_, r);
  } else if (b_.verbose) {
    std::fprintf(stderr, "vekcc: no manifest for this folder: '%s' changed too recently\n",
                 b_.source.c_str());
  }
  // The entry is the same for the text in any folder when its key leaves
  // the path out; a record under the moved key says so. Like a
  // preprocessed hit, it trusts the source's stamp over the build.
  if (!movedKey_.empty() && !keyNamesSource_ && nothingReadBeside(direct_.sourcePath, included_))
    addRecord(cache_.dir(), movedKey_, r);
}

// Whether the image was compiled from the text the key was made of. Files
// left alone since before preprocessing began, and still so, were; when
// one is newer (or gone), preprocessing again must give the same text.
// Otherwise an edit during the build would file the new text's object
// under the old text's key.
bool CacheSession::compiledWhatWasKeyed() {
  bool settled = true;
  for (const auto& [path, before] : read_) {
    FileStamp now;
    if (!stampOf(path, &now) || !(now == before) || !stampSettledAt(before, preprocessStartNs_)) {
      settled = false;
      break;
    }
  }
  if (settled) return true;
  std::string again;
  return b_.preprocess(false, &again) == 0 && again == preprocessed_;
}

}  // namespace vekcc
