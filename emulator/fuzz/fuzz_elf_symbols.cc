// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for vekcc's reading of a compiler's symbol table: the
// ELF reader (readElfSymbols) and the kernel discovery on top of it
// (classify, which demangles and splits every candidate's signature).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // Names come from the file's string table, never from beyond the file.
  // Checked for at most 64 names, so that big objects stay quick to fuzz.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t step = symbols.symbols.size() / 64 + 1;
  for (size_t i = 0; i < symbols.symbols.size(); ++i) {
    const std::string& name = symbols.symbols[i].name;
    VEK_FUZZ_CHECK(name.find('\0') == std::string::npos);
    if (i % step == 0) VEK_FUZZ_CHECK(bytes.find(name) != std::string_view::npos);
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
