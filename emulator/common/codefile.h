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

// On failure returns the error and sets `why` to one line naming the path:
// vekErrorFileNotFound, vekErrorInvalidValue (not a regular file),
// vekErrorInvalidImage (too large), vekErrorOutOfMemory, vekErrorOperatingSystem.
vekError_t readFile(const char* path, std::string* bytes, std::string* why);

}  // namespace vekemu::codeobj

#endif  // VEK_EMU_COMMON_CODEFILE_H
