// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Whether an output would land on one of a command's inputs.
#ifndef VEK_EMU_VEKCC_SAME_FILE_H
#define VEK_EMU_VEKCC_SAME_FILE_H

#include <string>

namespace vekcc {

// True when both exist and are one regular file, however they are spelled:
// the same device and inode, so another path, a symbolic link or a hard
// link to it count too. Devices and pipes are never "the same file": they
// are written through, not replaced.
bool sameRegularFile(const std::string& a, const std::string& b);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_SAME_FILE_H
