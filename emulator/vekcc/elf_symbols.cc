// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <set>
#include <utility>

namespace vekcc {

namespace {

template <typename T>
bool readAt(const std::vector<uint8_t>& f, uint64_t off, T* v) {
  if (off > f.size() || sizeof(T) > f.size() - off) return false;
  std::memcpy(v, f.data() + off, sizeof(T));
  return true;
}

bool sectionInFile(const std::vector<uint8_t>& f, const Elf64_Shdr& s) {
  if (s.sh_type == SHT_NOBITS) return true;
  return s.sh_offset <= f.size() && s.sh_size <= f.size() - s.sh_offset;
}

std::string stringAt(const std::vector<uint8_t>& f, const Elf64_Shdr& strtab, uint64_t index) {
  // A string table without bytes in the file (NOBITS, or out of range) has no strings.
  if (strtab.sh_type == SHT_NOBITS || !sectionInFile(f, strtab) || index >= strtab.sh_size) return {};
  const char* p = reinterpret_cast<const char*>(f.data() + strtab.sh_offset + index);
  const size_t max = strtab.sh_size - index;
  return std::string(p, strnlen(p, max));
}

}  // namespace

bool readElfSymbols(const std::vector<uint8_t>& f, ElfSymbols* out, std::string* why) {
  Elf64_Ehdr eh;
  if (!readAt(f, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *why = "not an ELF file";
    return false;
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_REL) {
    *why = "not a 64-bit little-endian relocatable object";
    return false;
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr)) {
    *why = "unexpected ELF section header size";
    return false;
  }
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    if (!readAt(f, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), &sh[i]) || !sectionInFile(f, sh[i])) {
      *why = "truncated ELF section table";
      return false;
    }
  }
  const Elf64_Shdr* shstr = eh.e_shstrndx < sh.size() ? &sh[eh.e_shstrndx] : nullptr;

  unsigned symtabIndex = 0;
  for (unsigned i = 0; i < sh.size(); ++i)
    if (sh[i].sh_type == SHT_SYMTAB) symtabIndex = i;
  if (symtabIndex == 0) {
    out->symbols.clear();
    return true;
  }
  const Elf64_Shdr& symtab = sh[symtabIndex];
  if (symtab.sh_link >= sh.size() || symtab.sh_entsize != sizeof(Elf64_Sym)) {
    *why = "malformed ELF symbol table";
    return false;
  }
  const Elf64_Shdr& strtab = sh[symtab.sh_link];
  const size_t count = symtab.sh_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> syms(count);
  for (size_t i = 0; i < count; ++i) readAt(f, symtab.sh_offset + i * sizeof(Elf64_Sym), &syms[i]);

  // Start addresses (section, offset) of the functions the discovery pass
  // marked: the relocations of __patchable_function_entries point at them.
  std::set<std::pair<unsigned, uint64_t>> marks;
  bool hasMarkers = false;
  for (unsigned i = 0; i < sh.size() && shstr; ++i) {
    if (stringAt(f, *shstr, sh[i].sh_name) != "__patchable_function_entries") continue;
    hasMarkers = true;
    for (unsigned r = 0; r < sh.size(); ++r) {
      if ((sh[r].sh_type != SHT_RELA && sh[r].sh_type != SHT_REL) || sh[r].sh_info != i) continue;
      const bool rela = sh[r].sh_type == SHT_RELA;
      const size_t entSize = rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel);
      for (uint64_t off = 0; off + entSize <= sh[r].sh_size; off += entSize) {
        Elf64_Rela rel{};
        if (rela) {
          readAt(f, sh[r].sh_offset + off, &rel);
        } else {
          Elf64_Rel plain{};
          readAt(f, sh[r].sh_offset + off, &plain);
          rel.r_offset = plain.r_offset;
          rel.r_info = plain.r_info;
          uint64_t implicit = 0;
          readAt(f, sh[i].sh_offset + plain.r_offset, &implicit);
          rel.r_addend = static_cast<Elf64_Sxword>(implicit);
        }
        const uint64_t si = ELF64_R_SYM(rel.r_info);
        if (si >= syms.size()) continue;
        marks.insert({syms[si].st_shndx, syms[si].st_value + static_cast<uint64_t>(rel.r_addend)});
      }
    }
  }

  out->symbols.clear();
  out->hasMarkers = hasMarkers;
  for (size_t i = 1; i < count; ++i) {
    const Elf64_Sym& s = syms[i];
    ElfSymbol e;
    e.name = stringAt(f, strtab, s.st_name);
    if (e.name.empty()) continue;
    e.type = ELF64_ST_TYPE(s.st_info);
    e.binding = ELF64_ST_BIND(s.st_info);
    e.visibility = ELF64_ST_VISIBILITY(s.st_other);
    e.defined = s.st_shndx != SHN_UNDEF;
    e.size = s.st_size;
    e.marked = e.type == STT_FUNC && marks.count({s.st_shndx, s.st_value}) != 0;
    out->symbols.push_back(std::move(e));
  }
  return true;
}

}  // namespace vekcc
