// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Writes small code object containers, valid and broken ones, as starting
// points for the code object fuzzer (the real files of the build are large;
// these let it reach every check of the validator quickly).
//   vekfuzz-make-seeds DIR
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "codeobj.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An ELF header that passes the container's image checks; nothing more.
Bytes fakeImage(uint16_t type = ET_DYN, size_t size = 96) {
  Bytes b(size, 0);
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = type;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  std::memcpy(b.data(), &eh, sizeof eh);
  return b;
}

void put32(Bytes* b, uint32_t v) {
  b->insert(b->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
}
void put64(Bytes* b, uint64_t v) {
  b->insert(b->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
}

struct RawEntry {
  std::string arch;
  uint64_t offset, size;
};

constexpr uint64_t kDigest = vekemu::codeobj::kDigestSize;

// A container with an entry table written as given, followed by `tail`,
// with correct digests so the checks behind them are reached.
Bytes raw(uint32_t version, const std::vector<RawEntry>& entries, const Bytes& tail, uint32_t count = ~0u) {
  Bytes b = {'V', 'E', 'K', 'C', 'O', 'D', 'E', 0};
  put32(&b, version);
  put32(&b, count == ~0u ? static_cast<uint32_t>(entries.size()) : count);
  for (const auto& e : entries) {
    put32(&b, static_cast<uint32_t>(e.arch.size()));
    b.insert(b.end(), e.arch.begin(), e.arch.end());
    put64(&b, e.offset);
    put64(&b, e.size);
    b.insert(b.end(), kDigest, 0);
  }
  b.insert(b.end(), kDigest, 0);
  b.insert(b.end(), tail.begin(), tail.end());
  vekemu::codeobj::seal(&b);
  return b;
}

// A version-1 file, as vekcc wrote them before images carried digests.
Bytes versionOne(const Bytes& image) {
  Bytes b = {'V', 'E', 'K', 'C', 'O', 'D', 'E', 0};
  put32(&b, 1);
  put32(&b, 1);
  put32(&b, 6);
  b.insert(b.end(), {'v', 'x', 'd', '1', '2', '0'});
  put64(&b, 48);
  put64(&b, image.size());
  b.resize(48, 0);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

bool save(const std::string& dir, const std::string& name, const Bytes& b) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vekfuzz-make-seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  namespace co = vekemu::codeobj;
  std::vector<std::pair<std::string, Bytes>> all;
  all.push_back({"two-images.code", co::write({{"vxd120", fakeImage()}, {"vxe-generic", fakeImage()}})});
  all.push_back({"family-only.code", co::write({{"vxd-generic", fakeImage()}})});
  all.push_back({"features.code", co::write({{"vxd120:ecc+", fakeImage()}, {"vxb130:-sram", fakeImage()}})});
  Bytes img = fakeImage();
  const uint32_t v = vekemu::codeobj::kVersion;
  const uint64_t one = 16 + 4 + 6 + 16 + kDigest + kDigest;  // after a one-entry table of a six-letter name
  const uint64_t at = 16 + 2 * (4 + 6 + 16 + kDigest) + kDigest;  // after a two-entry table
  all.push_back({"overlap.code", raw(v, {{"vxd120", at, 96}, {"vxd130", at + 32, 96}}, [&] {
                   Bytes t = img;
                   t.insert(t.end(), img.begin(), img.end());
                   return t;
                 }())});
  all.push_back({"past-end.code", raw(v, {{"vxd120", one, 4096}}, img)});
  all.push_back({"in-header.code", raw(v, {{"vxd120", 8, 96}}, img)});
  all.push_back({"bad-version.code", raw(v + 1, {{"vxd120", one, 96}}, img)});
  all.push_back({"old-version.code", versionOne(img)});
  all.push_back({"no-entries.code", raw(v, {}, img)});
  all.push_back({"huge-count.code", raw(v, {{"vxd120", one, 96}}, img, 0xffffffffu)});
  all.push_back({"blank-name.code", raw(v, {{"vx d120", one + 1, 96}}, img)});
  Bytes padded = raw(v, {{"vxd120", one + 16, 96}}, [&] {
    Bytes t(16, 0);
    t[3] = 1;
    t.insert(t.end(), img.begin(), img.end());
    return t;
  }());
  all.push_back({"dirty-padding.code", padded});
  Bytes trailing = co::write({{"vxd120", fakeImage()}});
  trailing.push_back(0);
  all.push_back({"trailing-byte.code", trailing});
  Bytes flipped = co::write({{"vxd120", fakeImage()}, {"vxe-generic", fakeImage()}});
  flipped[flipped.size() - 50] ^= 0x10;
  all.push_back({"image-digest.code", flipped});
  Bytes header = co::write({{"vxd120", fakeImage()}});
  header[20] ^= 0x01;  // the architecture name, under the header digest
  all.push_back({"header-digest.code", header});
  all.push_back({"not-shared-object.code", co::write({{"vxd120", fakeImage(ET_REL)}})});
  Bytes cut = co::write({{"vxd120", fakeImage()}});
  cut.resize(30);
  all.push_back({"truncated.code", cut});
  for (const auto& [name, bytes] : all) {
    if (!save(dir, name, bytes)) {
      std::fprintf(stderr, "vekfuzz-make-seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
      return 1;
    }
  }
  std::printf("vekfuzz-make-seeds: %zu files in %s\n", all.size(), dir.c_str());
  return 0;
}
