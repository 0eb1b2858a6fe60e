// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The translation units vekcc compiles after discovery: the original source,
// included unchanged, followed by registration code or an image manifest.
#ifndef VEK_EMU_VEKCC_CODEGEN_H
#define VEK_EMU_VEKCC_CODEGEN_H

#include <string>
#include <vector>

#include "discovery.h"

namespace vekcc {

// Object mode: static registration with the runtime, undone at exit.
std::string registrationUnit(const std::string& sourcePath, const std::vector<std::string>& archs,
                             const Discovery& d);

// Code-object mode: the `__vek_manifest` a loadable image exports.
std::string manifestUnit(const std::string& sourcePath, const Discovery& d);

// A C++ string literal holding `text`.
std::string quoted(const std::string& text);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_CODEGEN_H
