// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Where vekcc finds what it runs: the host and device compilers, the block
// pass plugin, and the runtime's headers.
#ifndef VEK_EMU_VEKCC_TOOLCHAIN_H
#define VEK_EMU_VEKCC_TOOLCHAIN_H

#include <string>
#include <vector>

#include "options.h"

namespace vekcc {

bool fileExists(const std::string& p);
std::string canonical(const std::string& p);

// The folder of vek/vek_runtime.h: installed beside vekcc, else the source
// tree vekcc was built from.
std::string runtimeIncludeDir();

// Words separated by spaces or tabs, as VEKCC_CXX holds them.
std::vector<std::string> splitWords(const std::string& s);

// Settles o->compiler (with the host launcher words in front) and
// o->blockPass.
void chooseToolchain(Options* o);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_TOOLCHAIN_H
