// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Reading a code object file for vekModuleLoad. Only a regular file is read:
// a named pipe, device, socket or directory is refused at once, never opened
// in a way that could block or act on a device.
#ifndef VEK_EMU_COMMON_CODEFILE_H
#define VEK_EMU_COMMON_CODEFILE_H

#include <cstdint>
#include <string>

#include "vek/vek_runtime.h"

namespace vekemu::codeobj {

// No code object is this large (4096 entries of images in the megabytes);
// a bigger file is refused before any of it is read.
constexpr uint64_t kMaxFileBytes = uint64_t(4) << 30;

// What identifies a file's content without reading it: device, inode, size,
// and modification and change times to the nanosecond. `stable` is false
// when the file changed while it was read.
struct FileStamp {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  bool stable = false;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};

// On failure returns the error and sets `why` to one line naming the path:
// vekErrorFileNotFound, vekErrorInvalidValue (not a regular file),
// vekErrorInvalidImage (too large), vekErrorOutOfMemory, vekErrorOperatingSystem.
// `stamp`, when given, receives the file's stamp as it was read.
vekError_t readFile(const char* path, std::string* bytes, std::string* why, FileStamp* stamp = nullptr);

}  // namespace vekemu::codeobj

#endif  // VEK_EMU_COMMON_CODEFILE_H
