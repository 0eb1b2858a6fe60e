// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Just enough of an ELF reader for vekcc: the symbol table of a relocatable
// object and the functions that carry the kernel marker of the discovery pass.
#ifndef VEK_EMU_VEKCC_ELF_SYMBOLS_H
#define VEK_EMU_VEKCC_ELF_SYMBOLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vekcc {

struct ElfSymbol {
  std::string name;
  unsigned type = 0;        // STT_*
  unsigned binding = 0;     // STB_*
  unsigned visibility = 0;  // STV_*
  bool defined = false;
  bool marked = false;  // start address listed in __patchable_function_entries
  // Bytes between that marker and the start (the kernel's launch bounds).
  uint64_t markerDistance = 0;
  uint64_t size = 0;
};

struct ElfSymbols {
  std::vector<ElfSymbol> symbols;
  bool hasMarkers = false;  // the object has a __patchable_function_entries section
};

// Reads a 64-bit little-endian relocatable object, also one with extended
// section numbering (more than 65279 sections). False with `why` set when the
// bytes are not one.
bool readElfSymbols(const std::vector<uint8_t>& file, ElfSymbols* out, std::string* why);

}  // namespace vekcc

#endif  // VEK_EMU_VEKCC_ELF_SYMBOLS_H
