// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for vekcc's reading of a compiler's symbol table: the
// ELF reader (readElfSymbols) and the kernel discovery on top of it
// (classify, which demangles and splits every candidate's signature).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery.h"
#include "elf_symbols.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  vekcc::ElfSymbols symbols;
  std::string why;
  if (!vekcc::readElfSymbols(file, &symbols, &why)) {
    VEK_FUZZ_CHECK(!why.empty());
    return 0;
  }
  for (const auto& s : symbols.symbols) {
    VEK_FUZZ_CHECK(s.name.find('\0') == std::string::npos);
    // Names come from the file's string table, never from beyond the file.
    const auto same = [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); };
    VEK_FUZZ_CHECK(std::search(file.begin(), file.end(), s.name.begin(), s.name.end(), same) != file.end());
  }
  const vekcc::Discovery d = vekcc::classify(symbols);
  for (const auto& e : d.errors) VEK_FUZZ_CHECK(!e.empty());
  for (const auto& k : d.kernels) {
    VEK_FUZZ_CHECK(!k.symbol.empty());
    VEK_FUZZ_CHECK(!k.reference.empty());
    bool fromTable = false;  // every kernel is a defined function of the table
    for (const auto& s : symbols.symbols) fromTable = fromTable || (s.name == k.symbol && s.defined);
    VEK_FUZZ_CHECK(fromTable);
  }
  for (const auto& v : d.variables) VEK_FUZZ_CHECK(!v.symbol.empty());
  return 0;
}
