// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache's direct mode. A manifest, found by a key of everything but the
// preprocessed text (directKey in cache.h), lists the files a build read
// last time with their digests, and the cache entry it produced: when every
// file still has its digest, the entry is served without running the
// compiler at all. Otherwise vekcc preprocesses as before and adds a record.
// A manifest keeps the last few records, newest first.
#ifndef VEK_EMU_VEKCC_MANIFEST_H
#define VEK_EMU_VEKCC_MANIFEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_digest.h"

namespace vekcc {

struct ManifestFile {
  std::string path;  // absolute
  FileStamp stamp;   // when recorded; a file with this stamp is not read again
  Digest digest{};
};

struct ManifestRecord {
  std::string entryKey;  // the cache entry (cacheKey)
  std::vector<ManifestFile> files;
  bool hasDepfile = false;
  std::string depfile;  // the dependency file the compiler wrote, when one was asked for
};

// A manifest file's text and its records; parseManifest is false for
// anything serialiseManifest does not write (the manifest is then a miss).
std::string serialiseManifest(const std::vector<ManifestRecord>& records);
bool parseManifest(const std::string& text, std::vector<ManifestRecord>* records);

// The files a preprocessed text was read from, by its line markers, as
// absolute paths (relative ones are taken from `cwd`), each once.
std::vector<std::string> includedFiles(const std::string& preprocessed, const std::string& cwd);

// A record of `files` as they are now, for a preprocessing run that started
// at `startNs` (CLOCK_REALTIME). False, with `why`, when one cannot be read,
// changed shortly before that start or since (stampSettledAt) (its content may not be
// what the compiler read), or uses __DATE__, __TIME__ or __TIMESTAMP__
// (whose text changes with every build, so only preprocessing can tell).
bool makeRecord(const std::vector<std::string>& files, int64_t startNs, ManifestRecord* record,
                std::string* why);

// The newest record of <dir>/<key>.manifest whose files all match.
bool findRecord(const std::string& dir, const std::string& key, ManifestRecord* record);

// Puts `record` first in the manifest (replacing its older copy).
void addRecord(const std::string& dir, const std::string& key, const ManifestRecord& record);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_MANIFEST_H
