// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace vekcc {

namespace {

// Copies one T out of the file image. The offset is compared with the size first, so the
// subtraction cannot wrap, and memcpy is used because the offset need not be aligned for T. On
// failure *v keeps its old value.
template <typename T>
bool readAt(const std::vector<uint8_t>& f, uint64_t off, T* v) {
  if (off > f.size() || sizeof(T) > f.size() - off) return false;
  std::memcpy(v, f.data() + off, sizeof(T));
  return true;
}

// A NOBITS section takes no bytes in the file, so its offset and size are not tested; code that
// reads section contents has to rule that type out itself.
bool sectionInFile(const std::vector<uint8_t>& f, const Elf64_Shdr& s) {
  if (s.sh_type == SHT_NOBITS) return true;
  return s.sh_offset <= f.size() && s.sh_size <= f.size() - s.sh_offset;
}

std::string stringAt(const std::vector<uint8_t>& f, const Elf64_Shdr& strtab, uint64_t index) {
  // A string table without bytes in the file (NOBITS, or out of range) has no strings.
  if (strtab.sh_type == SHT_NOBITS || !sectionInFile(f, strtab) || index >= strtab.sh_size) return {};
  const char* p = reinterpret_cast<const char*>(f.data() + strtab.sh_offset + index);
  const size_t max = strtab.sh_size - index;
  // strnlen stops at the end of the table, so a last string without its terminator is cut there
  // instead of running into the bytes that follow.
  return std::string(p, strnlen(p, max));
}

}  // namespace

// Returns false with *why set when the object cannot be used. *out is written only on the paths
// that return true, so a failed call leaves it as it was.
bool readElfSymbols(const std::vector<uint8_t>& f, ElfSymbols* out, std::string* why) {
  Elf64_Ehdr eh;
  if (!readAt(f, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *why = "not an ELF file";
    return false;
  }
  // In a relocatable object st_value is an offset within the symbol's section, which is what lets
  // the (section, offset) pairs below identify functions.
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_REL) {
    *why = "not a 64-bit little-endian relocatable object";
    return false;
  }
  if (eh.e_shoff != 0 && eh.e_shentsize != sizeof(Elf64_Shdr)) {
    *why = "unexpected ELF section header size";
    return false;
  }
  // Extended numbering: with 0xff00 sections or more, the count and the
  // section-name table's index live in section 0's sh_size and sh_link.
  uint64_t shnum = eh.e_shnum;
  uint64_t shstrndx = eh.e_shstrndx;
  if (eh.e_shoff != 0 && (shnum == 0 || shstrndx == SHN_XINDEX)) {
    Elf64_Shdr first;
    if (!readAt(f, eh.e_shoff, &first)) {
      *why = "truncated ELF section table";
      return false;
    }
    if (shnum == 0) shnum = first.sh_size;
    if (shstrndx == SHN_XINDEX) shstrndx = first.sh_link;
  }
  if (eh.e_shoff == 0) shnum = 0;
  // Dividing the remaining bytes avoids the overflow that multiplying a huge count could cause,
  // and it bounds the vector allocated next. With 1000 bytes and a table at 800, 200 / 64 allows
  // at most 3 headers.
  if (eh.e_shoff > f.size() || shnum > (f.size() - eh.e_shoff) / sizeof(Elf64_Shdr)) {
    *why = "truncated ELF section table";
    return false;
  }
  std::vector<Elf64_Shdr> sh(shnum);
  for (uint64_t i = 0; i < shnum; ++i) {
    if (!readAt(f, eh.e_shoff + i * sizeof(Elf64_Shdr), &sh[i]) || !sectionInFile(f, sh[i])) {
      *why = "truncated ELF section table";
      return false;
    }
  }
  const Elf64_Shdr* shstr = shstrndx != SHN_UNDEF && shstrndx < sh.size() ? &sh[shstrndx] : nullptr;

  // Index 0 is the reserved null section, so 0 can stand for "no symbol table". If there are
  // several, the last one is used.
  size_t symtabIndex = 0;
  for (size_t i = 0; i < sh.size(); ++i)
    if (sh[i].sh_type == SHT_SYMTAB) symtabIndex = i;
  // An object without a symbol table is a success with nothing in it, not an error.
  if (symtabIndex == 0) {
    out->symbols.clear();
    out->hasMarkers = false;
    return true;
  }
  const Elf64_Shdr& symtab = sh[symtabIndex];
  if (symtab.sh_link >= sh.size() || symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_type == SHT_NOBITS) {
    *why = "malformed ELF symbol table";
    return false;
  }
  const Elf64_Shdr& strtab = sh[symtab.sh_link];
  const size_t count = symtab.sh_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> syms(count);
  for (size_t i = 0; i < count; ++i) readAt(f, symtab.sh_offset + i * sizeof(Elf64_Sym), &syms[i]);

  // Section indices that do not fit st_shndx are in the SHT_SYMTAB_SHNDX
  // section that belongs to the symbol table.
  const Elf64_Shdr* xindex = nullptr;
  for (const Elf64_Shdr& s : sh)
    if (s.sh_type == SHT_SYMTAB_SHNDX && s.sh_link == symtabIndex) xindex = &s;
  bool badIndex = false;
  // Gives the real section index of a symbol. The extended table runs parallel to the symbol
  // table, one 32-bit entry per symbol. A failed lookup is noted in badIndex, since the returned
  // SHN_UNDEF alone would look like an undefined symbol.
  auto sectionOf = [&](size_t symbol) -> uint64_t {
    const Elf64_Sym& s = syms[symbol];
    if (s.st_shndx != SHN_XINDEX) return s.st_shndx;
    uint32_t idx = 0;
    if (!xindex || xindex->sh_type == SHT_NOBITS || symbol >= xindex->sh_size / sizeof(uint32_t) ||
        !readAt(f, xindex->sh_offset + symbol * sizeof(uint32_t), &idx)) {
      badIndex = true;
      return SHN_UNDEF;
    }
    return idx;
  };
  std::vector<uint64_t> symSection(count);
  for (size_t i = 0; i < count; ++i) symSection[i] = sectionOf(i);
  if (badIndex) {
    *why = "a symbol has an extended section index but the object has no table of them (SHT_SYMTAB_SHNDX)";
    return false;
  }

  // Start addresses (section, offset) of the functions the discovery pass
  // marked: the relocations of __patchable_function_entries point at them.
  std::set<std::pair<uint64_t, uint64_t>> marks;
  bool hasMarkers = false;
  for (size_t i = 0; i < sh.size() && shstr; ++i) {
    if (stringAt(f, *shstr, sh[i].sh_name) != "__patchable_function_entries") continue;
    hasMarkers = true;
    for (size_t r = 0; r < sh.size(); ++r) {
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
          // A REL entry has no addend field; the addend is the value already stored at the place
          // being relocated, so it is read from the marker section itself.
          uint64_t implicit = 0;
          readAt(f, sh[i].sh_offset + plain.r_offset, &implicit);
          rel.r_addend = static_cast<Elf64_Sxword>(implicit);
        }
        const uint64_t si = ELF64_R_SYM(rel.r_info);
        if (si >= syms.size()) continue;
        // The target is symbol value plus addend: a section symbol with value 0 and addend 0x40
        // marks offset 0x40 of that section. The set folds repeated targets into one.
        marks.insert({symSection[si], syms[si].st_value + static_cast<uint64_t>(rel.r_addend)});
      }
    }
  }

  // A marker belongs to the first function that starts at or after it: a
  // kernel with launch bounds starts that many bytes later.
  std::set<std::pair<uint64_t, uint64_t>> starts;
  for (size_t i = 1; i < count; ++i)
    if (ELF64_ST_TYPE(syms[i].st_info) == STT_FUNC && syms[i].st_shndx != SHN_UNDEF)
      starts.insert({symSection[i], syms[i].st_value});
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> distance;  // function start -> marker distance
  for (const auto& m : marks) {
    // Pairs sort by section, then offset, so the result may lie in a later section, which the test
    // below rejects. With functions at 0x00 and 0x30 of section 5, a marker at 0x10 finds 0x30, at
    // distance 0x20.
    auto it = starts.lower_bound(m);
    // A kernel that cannot be told from the table is an error, never a
    // kernel silently left unregistered.
    if (it == starts.end() || it->first != m.first) {
      *why = "a kernel marker (section " + std::to_string(m.first) + ", offset " + std::to_string(m.second) +
             ") belongs to no function in the symbol table";
      return false;
    }
    auto d = distance.find(*it);
    const uint64_t dist = it->second - m.second;
    // Several markers can lead to the same function; the nearest one decides. Markers at 0x10 and
    // 0x30 before a function at 0x30 give 0x20 and 0, and 0 is kept.
    if (d == distance.end() || dist < d->second) distance[*it] = dist;
  }

  out->symbols.clear();
  out->hasMarkers = hasMarkers;
  for (size_t i = 1; i < count; ++i) {
    const Elf64_Sym& s = syms[i];
    ElfSymbol e;
    e.name = stringAt(f, strtab, s.st_name);
    // Nameless symbols are dropped only here, because the relocations above may refer to them by
    // index.
    if (e.name.empty()) continue;
    e.type = ELF64_ST_TYPE(s.st_info);
    e.binding = ELF64_ST_BIND(s.st_info);
    e.visibility = ELF64_ST_VISIBILITY(s.st_other);
    e.defined = s.st_shndx != SHN_UNDEF;
    e.size = s.st_size;
    if (e.type == STT_FUNC) {
      // The lookup is by address, so every named function symbol that shares a marked start is
      // marked, aliases included.
      auto d = distance.find({symSection[i], s.st_value});
      e.marked = d != distance.end();
      if (e.marked) e.markerDistance = d->second;
    }
    out->symbols.push_back(std::move(e));
  }
  return true;
}

}  // namespace vekcc
