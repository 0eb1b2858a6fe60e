// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The cache of `vekcc --genco` results: code object files keyed by a hash of
// everything that changes the output (cacheKey below), in
// $XDG_CACHE_HOME/vekcc or ~/.cache/vekcc (directory 0700, files 0600,
// replaced atomically). Each entry carries the SHA-256 of its code object,
// checked on every hit. VEKCC_NO_CACHE=1 turns it off.
#ifndef VEK_EMU_VEKCC_CACHE_H
#define VEK_EMU_VEKCC_CACHE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vekcc {

class CodeObjectCache {
 public:
  // Disabled when `off` (VEKCC_NO_CACHE=1), or when no private cache folder
  // can be had.
  static CodeObjectCache open(bool off);
  bool enabled() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }

  // An entry whose digest matches and that is a valid container with
  // exactly `archs` as entries; a damaged or altered one is removed.
  bool lookup(const std::string& key, const std::vector<std::string>& archs,
              std::vector<uint8_t>* bytes) const;
  void store(const std::string& key, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path(const std::string& key) const { return dir_ + "/" + key + ".code"; }
  std::string dir_;
};

// An entry file's two halves: what store writes for a code object, and
// the code object lookup takes from a file (its digest matches and it is a
// valid container for exactly `archs`); false for anything else.
std::vector<uint8_t> makeEntry(const std::vector<uint8_t>& codeObject);
bool entryCodeObject(const std::vector<uint8_t>& entry, const std::vector<std::string>& archs,
                     std::vector<uint8_t>* codeObject);

// Identity of an executable for cache keys: resolved path, size and mtime.
std::string fileIdentity(const std::string& program);

// What a --genco build reads besides its flags.
struct CacheKeyInputs {
  std::vector<std::string> compiler;  // host compiler command words
  std::vector<std::string> flags;     // every flag of the image compile
  std::vector<std::string> archs;
  std::vector<std::string> linkInputs;   // objects, archives and libraries named on the command line
  std::vector<std::string> libraries;    // -lNAME names
  std::vector<std::string> libraryDirs;  // -L directories, in order
  std::vector<std::string> plugins;      // compiler plugins, by content
  bool fibers = false;                   // the block pass was told to keep every kernel on fibers
  bool unchecked = false;                // the block pass was told to compile no checks into device code
  std::string source;                    // the source path as given
  std::string preprocessed;              // the preprocessed source
  std::string cacheDir;                  // where digests of large files are remembered; empty: none
};

// SHA-256 (hex) of vekcc's identity and container version, the compiler's
// identity, the flags, the architectures, the content of every link input
// and library found, and the preprocessed source. Empty, with `why` set, when
// a link input cannot be read (the build then runs without the cache).
// `namesSource`, when given, tells whether the source's path went into the
// key (debug information or the text records it).
std::string cacheKey(const CacheKeyInputs& in, std::string* why, bool* namesSource = nullptr);

// What decides the preprocessed text besides the files it includes: the
// folder the build runs in and the source's full path (relative includes
// resolve from them), the source's content, the dependency-file flags (the
// depfile is replayed on a hit) and the compilers' include-path variables.
struct DirectKeyInputs {
  std::string cwd;
  std::string sourcePath;  // absolute
  std::vector<std::string> depFlags;
};

// The key of the manifest (manifest.h): cacheKey's ingredients but the
// preprocessed text, plus DirectKeyInputs. Empty, with `why`, when an
// ingredient cannot be read.
std::string directKey(const CacheKeyInputs& in, const DirectKeyInputs& direct, std::string* why);

// directKey with the source's folder left out: its parent folder and the
// source's file name stand in for the full path (moved_source.h says when a
// record under it may serve a build).
std::string movedKey(const CacheKeyInputs& in, const DirectKeyInputs& direct, std::string* why);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_CACHE_H
