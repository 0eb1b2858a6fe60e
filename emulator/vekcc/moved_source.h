// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Direct hits for the same source text in another folder, as when a program
// writes its kernel into a fresh temporary folder before every build. The
// source's folder is the one place where a quoted include of the source
// resolves differently from one folder to the next; both checks below make
// sure it decided nothing: the build that made the record read no file in
// its folder but the source, and the build served holds nothing but the
// source in its own. The folders' common parent is in the key (movedKey in
// cache.h), so includes that climb out of the folder reach the same files.
#ifndef VEK_EMU_VEKCC_MOVED_SOURCE_H
#define VEK_EMU_VEKCC_MOVED_SOURCE_H

#include <string>
#include <vector>

namespace vekcc {

// True when `sourcePath` is absolute and canonical (no symbolic link, "." or
// ".." in it), so its folder is the one the compiler searches.
bool canonicalSource(const std::string& sourcePath);

// True when the source's folder holds no entry but the source itself.
bool aloneInFolder(const std::string& sourcePath);

// True when none of `files` (the files a build read, the source aside)
// lies in the source's folder or below it.
bool nothingReadBeside(const std::string& sourcePath, const std::vector<std::string>& files);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_MOVED_SOURCE_H
