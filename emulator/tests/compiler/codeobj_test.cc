// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The code object container: every way a file can be damaged is refused by
// parse() or loadImage() with a reason, before anything is mapped, and
// through vekModuleLoad without leaking a file descriptor.
#include "codeobj.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "codefile.h"
#include "sha256.h"
#include "test_util.h"

namespace co = vekemu::codeobj;

namespace {

// Both paths are fixed at build time by macros. The first file is the sound container that the
// damage below starts from; the second is a plain ELF file, not a container, and has to go through
// co::write() first.
const std::string kModule = VEKCC_TEST_MODULE_CODE;        // data/module.cpp for vxd120 and vxe-generic
const std::string kNoManifest = VEKCC_TEST_NOMANIFEST_SO;  // a shared object without a manifest

// Copies in host byte order and checks no bounds: the caller must keep at + 4 within the buffer.
// memcpy is needed because names of any length leave the fields unaligned, such as the first
// entry's offset at byte 26.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  std::memcpy(b.data() + at, &v, 8);
}

// Offsets in the module file, which has two entries named "vxd120" and "vxe-generic".
constexpr size_t kEntry0 = 16;                // name length
// An entry is a 4-byte name length, the name without a terminator, an 8-byte offset, an 8-byte
// size and a 32-byte digest. For "vxd120" that puts the offset at 26, the size at 34, the digest
// at 42 and the next entry at 74.
constexpr size_t kEntry0Offset = 16 + 4 + 6;  // after "vxd120"
constexpr size_t kEntry0Size = kEntry0Offset + 8;
constexpr size_t kEntry0Digest = kEntry0Size + 8;
constexpr size_t kEntry1 = kEntry0Digest + 32;
constexpr size_t kEntry1Offset = kEntry1 + 4 + 11;  // after "vxe-generic"
// Skips the second entry's offset and size (16) and its digest (32): 89 + 48 = 137. The header
// digest takes 32 more bytes, so the table ends at 169. A module with other architecture names
// would shift all of these.
constexpr size_t kHeaderDigest = kEntry1Offset + 16 + 32;
constexpr size_t kTableEnd = kHeaderDigest + 32;

// One way to damage the module file and the answer it must get. The parse() test and the
// vekModuleLoad test both run the list, so code has to hold for both; why is compared with
// parse()'s reason only.
struct Corruption {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
  vekError_t code;
  // An empty string matches any reason, for cases where the wording depends on the bytes that
  // happen to be there.
  const char* why;  // part of the reason
  // Digests recomputed after the change, to reach the checks behind them.
  bool resealed = false;
};

uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Each case changes a fresh copy of the module file. Without resealing, a changed offset or digest
// stops at the header digest, while a bad version, count or name length is expected to be reported
// for itself, so those checks must come before the digest comparison. Resealed cases show that
// bounds, overlap and ELF checks do not lean on the digests.
std::vector<Corruption> corruptions() {
  // n is captured by value because the returned function outlives this call.
  auto truncate = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(n); }; };
  // Some cases need their exact numbers. With a count of 3, the third entry would be read from the
  // header digest's bytes, so no wording is expected. The wrapping size is 2^64 - 9: added to the
  // offset it gives offset - 9, which a plain sum would accept as inside the file. The ELF cases
  // change byte 1 (magic), byte 4 (class, 1 is 32-bit) and byte 16 (type, 1 is relocatable). One
  // of them hits the second entry, so parse() has to look at every image, not just the first.
  return {
      {"empty file", truncate(0), vekErrorInvalidImage, "empty"},
      {"truncated in magic", truncate(5), vekErrorInvalidImage, "truncated in magic"},
      {"bad magic", [](auto& b) { b[1] = 'X'; }, vekErrorInvalidImage, "bad magic"},
      {"truncated in version", truncate(10), vekErrorInvalidImage, "truncated in version"},
      {"older version", [](auto& b) { put32(b, 8, 1); }, vekErrorInvalidImage,
       "older container version (1; this runtime reads 2) and must be rebuilt with this vekcc"},
      {"newer version", [](auto& b) { put32(b, 8, 7); }, vekErrorInvalidImage, "newer container version (7)"},
      {"truncated in entry count", truncate(14), vekErrorInvalidImage, "truncated in entry count"},
      {"no entries", [](auto& b) { put32(b, 12, 0); }, vekErrorInvalidImage, "no entries"},
      {"absurd entry count", [](auto& b) { put32(b, 12, 0x7fffffff); }, vekErrorInvalidImage, "entry count"},
      {"entry count past the table", [](auto& b) { put32(b, 12, 3); }, vekErrorInvalidImage, ""},
      {"truncated in name length", truncate(kEntry0 + 2), vekErrorInvalidImage,
       "truncated in entry name length"},
      {"zero name length", [](auto& b) { put32(b, kEntry0, 0); }, vekErrorInvalidImage, "name length of 0"},
      {"huge name length", [](auto& b) { put32(b, kEntry0, 100000); }, vekErrorInvalidImage, "name length"},
      {"truncated in name", truncate(kEntry0 + 4 + 3), vekErrorInvalidImage,
       "truncated in entry architecture name"},
      {"control character in name", [](auto& b) { b[kEntry0 + 4 + 2] = '\n'; }, vekErrorInvalidImage,
       "control"},
      {"truncated in offset", truncate(kEntry0Offset + 5), vekErrorInvalidImage, "truncated in entry offset"},
      {"truncated in size", truncate(kEntry0Size + 1), vekErrorInvalidImage, "truncated in entry size"},
      {"truncated in image digest", truncate(kEntry0Digest + 31), vekErrorInvalidImage,
       "truncated in entry image digest"},
      {"truncated in second entry", truncate(kEntry1Offset + 12), vekErrorInvalidImage,
       "truncated in entry size"},
      {"truncated in header digest", truncate(kHeaderDigest + 3), vekErrorInvalidImage,
       "truncated in header digest"},
      {"header digest changed", [](auto& b) { b[kHeaderDigest + 5] ^= 1; }, vekErrorInvalidImage,
       "header digest does not match"},
      {"image digest changed", [](auto& b) { b[kEntry0Digest] ^= 0x80; }, vekErrorInvalidImage,
       "header digest does not match"},
      {"table changed", [](auto& b) { put64(b, kEntry1Offset, get64(b, kEntry1Offset) + 16); },
       vekErrorInvalidImage, "header digest does not match"},
      {"image byte changed", [](auto& b) { b[get64(b, kEntry0Offset) + 1000] ^= 4; }, vekErrorInvalidImage,
       "entry 0 ('vxd120'): the image does not match its digest"},
      {"last image byte changed", [](auto& b) { b.back() ^= 1; }, vekErrorInvalidImage,
       "entry 1 ('vxe-generic'): the image does not match its digest"},
      {"padding not zero", [](auto& b) { b[get64(b, kEntry0Offset) - 1] = 1; }, vekErrorInvalidImage,
       "not zero padding"},
      {"bytes after the last image", [](auto& b) { b.push_back(0); }, vekErrorInvalidImage,
       "after the last image"},
      {"truncated image", [](auto& b) { b.resize(b.size() - 100); }, vekErrorInvalidImage, "past the end"},
      {"offset inside the header", [](auto& b) { put64(b, kEntry0Offset, 8); }, vekErrorInvalidImage,
       "inside the header", true},
      {"offset past the end", [](auto& b) { put64(b, kEntry1Offset, b.size() + 16); }, vekErrorInvalidImage,
       "past the end", true},
      {"size wraps around", [](auto& b) { put64(b, kEntry0Size, ~uint64_t(0) - 8); }, vekErrorInvalidImage,
       "past the end", true},
      {"empty image", [](auto& b) { put64(b, kEntry0Size, 0); }, vekErrorInvalidImage, "empty image", true},
      {"overlapping entries", [](auto& b) { put64(b, kEntry1Offset, get64(b, kEntry0Offset) + 64); },
       vekErrorInvalidImage, "overlap", true},
      {"same image twice", [](auto& b) { put64(b, kEntry1Offset, get64(b, kEntry0Offset)); },
       vekErrorInvalidImage, "overlap", true},
      {"image is not ELF", [](auto& b) { b[get64(b, kEntry0Offset) + 1] = 'X'; }, vekErrorInvalidKernelFile,
       "not an ELF file", true},
      {"image is a relocatable object", [](auto& b) { b[get64(b, kEntry1Offset) + 16] = 1; },
       vekErrorInvalidKernelFile, "not an ELF shared object", true},
      {"image is 32-bit", [](auto& b) { b[get64(b, kEntry0Offset) + 4] = 1; }, vekErrorInvalidKernelFile,
       "64-bit", true},
  };
}

}  // namespace

TEST_CASE("the container layout is the documented one", "[codeobj]") {
  const auto file = vektest::readBytes(kModule);
  // Makes the fixed offsets below safe to index.
  REQUIRE(file.size() > kTableEnd);
  CHECK(std::memcmp(file.data(), "VEKCODE\0", 8) == 0);
  uint32_t version, count, len;
  std::memcpy(&version, &file[8], 4);
  std::memcpy(&count, &file[12], 4);
  std::memcpy(&len, &file[kEntry0], 4);
  CHECK(version == 2);
  CHECK(count == 2);
  // These two checks tie the constants above to the real file: if the module were built for other
  // architectures, the corruption cases would hit the wrong fields.
  CHECK(len == 6);
  CHECK(std::string(reinterpret_cast<const char*>(&file[kEntry0 + 4]), 6) == "vxd120");
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  CHECK(entries[0].offset == get64(file, kEntry0Offset));
  CHECK(entries[1].arch == "vxe-generic");
  CHECK(entries[0].offset >= kTableEnd);
  // Not an equality, since zero padding may lie between the images. After the last one nothing may
  // follow, so the next check is exact.
  CHECK(entries[0].offset + entries[0].size <= entries[1].offset);
  CHECK(entries[1].offset + entries[1].size == file.size());
  // The digests are SHA-256 of each image and of everything before the header digest.
  CHECK(std::memcmp(&file[kEntry0Digest],
                    vekemu::Sha256::of(&file[entries[0].offset], entries[0].size).data(), 32) == 0);
  // The digest covers bytes 0 to 136, the image digests among them, so changing an image and its
  // digest still leaves a mismatch here.
  CHECK(std::memcmp(&file[kHeaderDigest], vekemu::Sha256::of(file.data(), kHeaderDigest).data(), 32) == 0);
}

TEST_CASE("write and parse agree", "[codeobj]") {
  const auto elf = vektest::readBytes(kNoManifest);
  // The same ELF file under three names must be stored three times, as parse() refuses entries
  // that overlap. The missing manifest does not matter here: it is looked up by loadImage(), not
  // by parse().
  const auto file = co::write({{"vxa120", elf}, {"vxb-generic:feat+", elf}, {"vxf110", elf}});
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  REQUIRE(entries.size() == 3);
  for (const auto& e : entries) {
    CHECK(e.size == elf.size());
    CHECK(std::memcmp(file.data() + e.offset, elf.data(), elf.size()) == 0);
  }
  CHECK(entries[1].arch == "vxb-generic:feat+");
}

TEST_CASE("every corruption of a code object is refused with a reason", "[codeobj]") {
  const auto good = vektest::readBytes(kModule);
  for (const Corruption& c : corruptions()) {
    // Catch2 runs the test case again for each section, so every case starts from a newly read
    // file.
    DYNAMIC_SECTION(c.what) {
      auto bytes = good;
      c.apply(bytes);
      // Resealing has to follow the damage, or the new digests would not cover it.
      if (c.resealed) REQUIRE(co::seal(&bytes));
      // A sentinel: when parse() fails it must leave the caller's list as it was, neither emptied
      // nor half filled.
      std::vector<co::Entry> entries = {{"untouched", 1, 2}};
      std::string why;
      const vekError_t rc = co::parse(bytes.data(), bytes.size(), &entries, &why);
      INFO(why);
      CHECK(rc == c.code);
      CHECK(why.find(c.why) != std::string::npos);
      CHECK_FALSE(why.empty());
      REQUIRE(entries.size() == 1);
      CHECK(entries[0].arch == "untouched");
    }
  }
}

TEST_CASE("select takes the exact name first, then the family", "[codeobj]") {
  const std::vector<co::Entry> entries = {{"vxd-generic", 0, 0}, {"vxd120:ecc+", 0, 0}, {"vxe140", 0, 0}};
  // The generic entry stands first in the list and still loses, so position does not decide. An
  // entry's feature suffix does not stop a plain name from matching, and in the next check a
  // different suffix does not either.
  CHECK(co::select(entries, "vxd120")->arch == "vxd120:ecc+");
  CHECK(co::select(entries, "vxd120:ecc-")->arch == "vxd120:ecc+");
  // No entry is named vxd160, so the family's generic image serves.
  CHECK(co::select(entries, "vxd160")->arch == "vxd-generic");
  CHECK(co::select(entries, "vxe140")->arch == "vxe140");
  // vxe140 is of the same family but is not generic, so it cannot stand in for vxe150.
  CHECK(co::select(entries, "vxe150") == nullptr);
  CHECK(co::select(entries, "vxq100") == nullptr);
  CHECK(co::select({}, "vxd120") == nullptr);
}

TEST_CASE("loaded images are fresh instances and unload cleanly", "[codeobj]") {
  const auto file = vektest::readBytes(kModule);
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  const co::Entry* e = co::select(entries, "vxd120");
  REQUIRE(e);
  // Counted before the first load, so the comparison at the end covers whatever both images open.
  const int fdsBefore = vektest::openFdCount();
  co::Image a, b;
  // Loading the same bytes twice must give two sets of globals. dlopen returns the existing
  // mapping for a file it already has loaded, so two images sharing one file would also share
  // "value".
  REQUIRE(co::loadImage(file.data() + e->offset, e->size, &a, &why) == vekSuccess);
  REQUIRE(co::loadImage(file.data() + e->offset, e->size, &b, &why) == vekSuccess);
  REQUIRE(a.manifest->numGlobals == 1);
  REQUIRE(a.manifest->numKernels == 4);
  CHECK(std::string(a.manifest->globals[0].name) == "value");
  CHECK(a.manifest->globals[0].size == sizeof(int));
  int* va = static_cast<int*>(a.manifest->globals[0].address);
  int* vb = static_cast<int*>(b.manifest->globals[0].address);
  CHECK(va != vb);
  CHECK(*va == 5);
  *va = 9;
  // a's copy now holds 9; b's must still hold the initial 5.
  CHECK(*vb == 5);
  std::set<std::string> names;
  for (uint32_t i = 0; i < a.manifest->numKernels; ++i) names.insert(a.manifest->kernels[i].name);
  // A set, because the order of kernels in the manifest is not fixed here. _ZN2ns5twiceEPi is the
  // mangled form of ns::twice(int*): kernels are listed under their symbol names.
  CHECK(names == std::set<std::string>{"set_value", "hello_world", "_ZN2ns5twiceEPi", "bounded"});
  for (uint32_t i = 0; i < a.manifest->numKernels; ++i) {
    const auto& k = a.manifest->kernels[i];
    if (std::string(k.name) == "bounded") CHECK(k.info.maxThreadsPerBlock == 64);
    if (std::string(k.name) != "hello_world") continue;
    CHECK(k.info.numArgs == 2);
    // Two arguments with the second at offset 8 fill a 16-byte block. Its limit of 1024 threads
    // contrasts with the 64 that "bounded" carries.
    CHECK(k.info.argBlockSize == 16);
    CHECK(k.info.argOffsets[1] == 8);
    CHECK(k.info.maxThreadsPerBlock == 1024);
  }
  co::unloadImage(&a);
  co::unloadImage(&b);
  // Unloading also resets the fields, so the struct holds no stale handle or descriptor number
  // that a later close could hit.
  CHECK(a.handle == nullptr);
  CHECK(a.memfd == -1);
  CHECK(vektest::openFdCount() == fdsBefore);
}

TEST_CASE("an image without a manifest is refused and nothing stays open", "[codeobj]") {
  const auto elf = vektest::readBytes(kNoManifest);
  const int fdsBefore = vektest::openFdCount();
  co::Image img;
  std::string why;
  // The file maps without trouble and fails only at the symbol lookup, so loadImage() has to undo
  // a mapping and a descriptor it already holds.
  CHECK(co::loadImage(elf.data(), elf.size(), &img, &why) == vekErrorSharedObjectSymbolNotFound);
  CHECK(why.find("__vek_manifest") != std::string::npos);
  CHECK(img.handle == nullptr);
  CHECK(img.memfd == -1);
  CHECK(vektest::openFdCount() == fdsBefore);

  // An image dlopen cannot map: ELF header of a shared object, nothing behind it.
  std::vector<uint8_t> stub(elf.begin(), elf.begin() + 64);
  // 64 bytes are exactly a 64-bit ELF header. It still says shared object, but the program headers
  // it points to are missing, so the failure comes from dlopen and has a different code. img is
  // used again after the failed load above, which must have left it empty.
  CHECK(co::loadImage(stub.data(), stub.size(), &img, &why) == vekErrorSharedObjectInitFailed);
  CHECK(vektest::openFdCount() == fdsBefore);
}

TEST_CASE("only a regular file of plausible size is read", "[codeobj]") {
  const std::string dir = vektest::scratchDir("file-kinds");
  // Not named *.code: nothing that gathers code objects from the build tree should find them.
  const std::string fifo = dir + "/pipe", sock = dir + "/socket", sparse = dir + "/huge";
  REQUIRE(mkfifo(fifo.c_str(), 0600) == 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  REQUIRE(s >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict comparison leaves room for the NUL that the copy
  // below includes.
  REQUIRE(sock.size() < sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  // Binding is what creates the socket file. The descriptor stays open through the loop, and as it
  // was opened before the count it does not upset the comparison.
  REQUIRE(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  // A terabyte that takes no disk space.
  const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  REQUIRE(fd >= 0);
  // The cast comes before the shift because 1 << 40 overflows an int. The refusal has to rest on
  // the file's size alone; reading it first would mean a terabyte of zeros.
  REQUIRE(ftruncate(fd, off_t(1) << 40) == 0);
  close(fd);

  struct Case {
    std::string path;
    vekError_t code;
    const char* why;
  };
  const std::vector<Case> cases = {
      {fifo, vekErrorInvalidValue, "is a named pipe, not a regular file"},
      {sock, vekErrorInvalidValue, "is a socket, not a regular file"},
      {dir, vekErrorInvalidValue, "is a directory, not a regular file"},
      {"/dev/null", vekErrorInvalidValue, "is a character device, not a regular file"},
      {sparse, vekErrorInvalidImage, "more than any code object"},
      {dir + "/missing.code", vekErrorFileNotFound, "No such file"},
  };
  // Opening a pipe without a writer would block: a load that does is a hang, not an answer.
  alarm(60);
  const int fdsBefore = vektest::openFdCount();
  for (const Case& c : cases) {
    INFO(c.path);
    std::string bytes, why;
    CHECK(co::readFile(c.path.c_str(), &bytes, &why) == c.code);
    CHECK(why.find(c.why) != std::string::npos);
    // The reason must name the file as well as the fault.
    CHECK(why.find(c.path) != std::string::npos);
#ifdef VEKCC_TEST_WITH_RUNTIME
    vekModule_t m = nullptr;
    // The runtime has to pass on the same code that readFile() gives.
    CHECK(vekModuleLoad(&m, c.path.c_str()) == c.code);
#endif
  }
  CHECK(vektest::openFdCount() == fdsBefore);
  // Cancels the timer; left running, it would kill the process in the middle of a later test.
  alarm(0);
  close(s);
  unlink(sparse.c_str());
}

#ifdef VEKCC_TEST_WITH_RUNTIME
TEST_CASE("no single-bit flip of a valid file loads or crashes", "[codeobj][runtime]") {
  // Every bit of the header, the entry table, the padding and the first and
  // last bytes of each image; one bit each of a fixed sample of the rest.
  const auto good = vektest::readBytes(kModule);
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(good.data(), good.size(), &entries, &why) == vekSuccess);
  std::vector<std::pair<size_t, int>> flips;
  auto everyBit = [&](size_t at) {
    for (int bit = 0; bit < 8; ++bit) flips.push_back({at, bit});
  };
  // Covers everything before the first image: the 169 bytes of header and table, then the padding.
  for (size_t i = 0; i < entries[0].offset; ++i) everyBit(i);
  for (const auto& e : entries)
    for (size_t i = 0; i < 64; ++i) {
      everyBit(e.offset + i);
      // Counts back from the image's last byte. With two images this loop adds 2 * 128 * 8 = 2048
      // flips, so together with at least 169 * 8 = 1352 before it and 1000 sampled after it there
      // are 4400 or more.
      everyBit(e.offset + e.size - 1 - i);
    }
  // The fixed seed makes a failure repeatable with the same standard library; the distributions'
  // results may differ in another.
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<size_t> anyByte(0, good.size() - 1);
  std::uniform_int_distribution<int> anyBit(0, 7);
  for (int i = 0; i < 1000; ++i) flips.push_back({anyByte(rng), anyBit(rng)});

  vekModule_t m = nullptr;
  // The unchanged file must load first, or refusing every flip would prove nothing.
  REQUIRE(vekModuleLoadData(&m, good.data(), good.size()) == vekSuccess);
  REQUIRE(vekModuleUnload(m) == vekSuccess);
  size_t loaded = 0;
  auto bad = good;
  for (const auto& [at, bit] : flips) {
    bad[at] ^= uint8_t(1u << bit);
    m = nullptr;
    if (vekModuleLoadData(&m, bad.data(), bad.size()) == vekSuccess) {
      ++loaded;
      // Unscoped, so that the message outlives this block and is shown with the single CHECK after
      // the loop.
      UNSCOPED_INFO("flipping bit " << bit << " of byte " << at << " still loads");
      vekModuleUnload(m);
    }
    // The same XOR a second time restores the byte, so each trial has exactly one wrong bit and
    // one copy of the file is enough.
    bad[at] ^= uint8_t(1u << bit);
  }
  INFO(flips.size() << " flips");
  CHECK(loaded == 0);
}

TEST_CASE("vekModuleLoad refuses every damaged file without leaking", "[codeobj][runtime]") {
  const auto good = vektest::readBytes(kModule);
  const std::string dir = vektest::scratchDir("corrupt-modules");
  vekModule_t m = nullptr;
  // Descriptors the runtime opens once and keeps are thereby open before the counts below and do
  // not look like leaks.
  REQUIRE(vekModuleLoad(&m, kModule.c_str()) == vekSuccess);  // also initialises the runtime
  REQUIRE(vekModuleUnload(m) == vekSuccess);

  auto cases = corruptions();
  // This container is well formed, with correct digests, so it gets past parse() and fails only
  // once the image is loaded. That covers clean-up on the latest error path.
  cases.push_back({"image without manifest",
                   [](auto& b) {
                     b = co::write({{"vxd120", vektest::readBytes(kNoManifest)}});
                   },
                   vekErrorSharedObjectSymbolNotFound, ""});
  for (const Corruption& c : cases) {
    DYNAMIC_SECTION(c.what) {
      auto bytes = good;
      c.apply(bytes);
      if (c.resealed) REQUIRE(co::seal(&bytes));
      const std::string path = dir + "/bad.code";
      vektest::writeBytes(path, bytes);
      const int fdsBefore = vektest::openFdCount();
      m = nullptr;
      CHECK(vekModuleLoad(&m, path.c_str()) == c.code);
      // The same bytes from memory must give the same code as from the file. The descriptor check
      // after this covers both calls.
      CHECK(vekModuleLoadData(&m, bytes.data(), bytes.size()) == c.code);
      CHECK(vektest::openFdCount() == fdsBefore);
    }
  }
}

// Loads of one file skip hashing images a load checked before, by the
// file's stamp; a rewrite in place, of the same size, must not hide behind it.
TEST_CASE("a file damaged in place after it loaded is refused at its next load", "[codeobj][runtime]") {
  const auto good = vektest::readBytes(kModule);
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(good.data(), good.size(), &entries, &why) == vekSuccess);
  REQUIRE(entries.size() == 2);
  const std::string dir = vektest::scratchDir("damaged-later");
  struct Case {
    const char* what;
    bool settled;  // left alone long enough before the first load to be remembered
    size_t entry;  // whose image is damaged: 0 is the device's, 1 another architecture's
  };
  // Numbers the files so that each case has its own path, and nothing remembered about one file
  // can affect the next.
  int n = 0;
  for (const Case& c : {Case{"settled file, the device's image", true, 0},
                        Case{"settled file, another architecture's image", true, 1},
                        Case{"fresh file, another architecture's image", false, 1}}) {
    INFO(c.what);
    const std::string path = dir + "/m" + std::to_string(n++) + ".code";
    vektest::writeBytes(path, good);
    // Lets the file's stamp age before the first load. The fresh case skips this wait, so its
    // rewrite may follow the first write closely.
    if (c.settled) usleep(150 * 1000);
    // The first load checks the images; the second is the one that may skip the hashing, so the
    // damage comes after both paths have run.
    for (int load = 0; load < 2; ++load) {
      vekModule_t m = nullptr;
      REQUIRE(vekModuleLoad(&m, path.c_str()) == vekSuccess);
      REQUIRE(vekModuleUnload(m) == vekSuccess);
    }
    auto bad = good;
    // One bit in the middle of the image: size, table and ELF header stay as they were, so only
    // hashing the image again can reveal it.
    bad[entries[c.entry].offset + entries[c.entry].size / 2] ^= 0x10;
    vektest::writeBytes(path, bad);
    vekModule_t m = nullptr;
    // Damage to entry 1 must be refused as well, although the device loads entry 0: a load answers
    // for the whole file.
    CHECK(vekModuleLoad(&m, path.c_str()) == vekErrorInvalidImage);
  }
}

TEST_CASE("vekModuleLoad finds no image for an architecture the file lacks", "[codeobj][runtime]") {
  const auto file = vektest::readBytes(kModule);
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  // The vxd120 image is taken out and filed under another name. The container is sound, so the
  // load must report a missing architecture and not an invalid image.
  const std::vector<uint8_t> elf(file.begin() + entries[0].offset,
                                 file.begin() + entries[0].offset + entries[0].size);
  const std::string path = vektest::scratchDir("no-binary") + "/other.code";
  vektest::writeBytes(path, co::write({{"vxf110", elf}}));
  vekModule_t m = nullptr;
  CHECK(vekModuleLoad(&m, path.c_str()) == vekErrorNoBinaryForGpu);
}
#endif
