// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Turns the symbol table of vekcc's discovery object into the kernels and
// device variables of a source, with C++ expressions that name them.
#ifndef VEK_EMU_VEKCC_DISCOVERY_H
#define VEK_EMU_VEKCC_DISCOVERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "elf_symbols.h"

namespace vekcc {

struct Kernel {
  std::string symbol;       // registered name: mangled for C++ kernels
  std::string demangled;    // "ns::k(float*)", or the symbol for extern "C"
  std::string reference;    // address expression: "&ns::k", "&tk<int>", "&c_kernel"
  std::string pointerType;  // "void (*)(float*, int)" picking the overload; empty for extern "C"
  uint32_t staticSharedBytes = 0;
  uint32_t maxThreadsPerBlock = 1024;  // its __launch_bounds__, else the device limit
  std::vector<std::pair<std::string, uint64_t>> sharedVariables;  // what staticSharedBytes counts, by name
};

struct DeviceVariable {
  std::string symbol;
  std::string demangled;
  std::string reference;  // qualified name usable after the source
};

struct Discovery {
  std::vector<Kernel> kernels;
  std::vector<DeviceVariable> variables;
  std::vector<std::string> errors;  // one line each
};

Discovery classify(const ElfSymbols& symbols);

// "void ns::k<int>(int*, float)" -> name "ns::k<int>", params "int*, float".
// False when the text is not a function signature. The return type that
// template instantiations carry is dropped ("float k<float>(float*)" -> "k<float>").
bool splitSignature(const std::string& demangled, std::string* name, std::string* params);

// Demangled text of an ELF symbol name; the name itself when it is not mangled.
std::string demangle(const std::string& symbol);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_DISCOVERY_H
