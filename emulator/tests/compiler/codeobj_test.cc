// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The code object container: every way a file can be damaged is refused by
// parse() or loadImage() with a reason, before anything is mapped, and
// through vekModuleLoad without leaking a file descriptor.
#include "codeobj.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <functional>
#include <set>

#include "test_util.h"

namespace co = vekemu::codeobj;

namespace {

const std::string kModule = VEKCC_TEST_MODULE_CODE;        // data/module.cpp for vxd120 and vxe-generic
const std::string kNoManifest = VEKCC_TEST_NOMANIFEST_SO;  // a shared object without a manifest

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  std::memcpy(b.data() + at, &v, 8);
}

// Offsets in the module file, which has two entries named "vxd120" and "vxe-generic".
constexpr size_t kEntry0 = 16;                // name length
constexpr size_t kEntry0Offset = 16 + 4 + 6;  // after "vxd120"
constexpr size_t kEntry0Size = kEntry0Offset + 8;
constexpr size_t kEntry1 = kEntry0Size + 8;
constexpr size_t kEntry1Offset = kEntry1 + 4 + 11;  // after "vxe-generic"
constexpr size_t kTableEnd = kEntry1Offset + 16;

struct Corruption {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
  vekError_t code;
  const char* why;  // part of the reason
};

uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

std::vector<Corruption> corruptions() {
  auto truncate = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(n); }; };
  return {
      {"empty file", truncate(0), vekErrorInvalidImage, "empty"},
      {"truncated in magic", truncate(5), vekErrorInvalidImage, "truncated in magic"},
      {"bad magic", [](auto& b) { b[1] = 'X'; }, vekErrorInvalidImage, "bad magic"},
      {"truncated in version", truncate(10), vekErrorInvalidImage, "truncated in version"},
      {"bad version", [](auto& b) { put32(b, 8, 7); }, vekErrorInvalidImage, "version 7"},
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
      {"truncated in second entry", truncate(kEntry1Offset + 12), vekErrorInvalidImage,
       "truncated in entry size"},
      {"truncated image", [](auto& b) { b.resize(b.size() - 100); }, vekErrorInvalidImage, "past the end"},
      {"offset inside the header", [](auto& b) { put64(b, kEntry0Offset, 8); }, vekErrorInvalidImage,
       "inside the header"},
      {"offset past the end", [](auto& b) { put64(b, kEntry1Offset, b.size() + 16); }, vekErrorInvalidImage,
       "past the end"},
      {"size wraps around", [](auto& b) { put64(b, kEntry0Size, ~uint64_t(0) - 8); }, vekErrorInvalidImage,
       "past the end"},
      {"empty image", [](auto& b) { put64(b, kEntry0Size, 0); }, vekErrorInvalidImage, "empty image"},
      {"overlapping entries", [](auto& b) { put64(b, kEntry1Offset, get64(b, kEntry0Offset) + 64); },
       vekErrorInvalidImage, "overlap"},
      {"same image twice", [](auto& b) { put64(b, kEntry1Offset, get64(b, kEntry0Offset)); },
       vekErrorInvalidImage, "overlap"},
      {"image is not ELF", [](auto& b) { b[get64(b, kEntry0Offset) + 1] = 'X'; }, vekErrorInvalidKernelFile,
       "not an ELF file"},
      {"image is a relocatable object", [](auto& b) { b[get64(b, kEntry1Offset) + 16] = 1; },
       vekErrorInvalidKernelFile, "not an ELF shared object"},
      {"image is 32-bit", [](auto& b) { b[get64(b, kEntry0Offset) + 4] = 1; }, vekErrorInvalidKernelFile,
       "64-bit"},
  };
}

}  // namespace

TEST_CASE("the container layout is the documented one", "[codeobj]") {
  const auto file = vektest::readBytes(kModule);
  REQUIRE(file.size() > kTableEnd);
  CHECK(std::memcmp(file.data(), "VEKCODE\0", 8) == 0);
  uint32_t version, count, len;
  std::memcpy(&version, &file[8], 4);
  std::memcpy(&count, &file[12], 4);
  std::memcpy(&len, &file[kEntry0], 4);
  CHECK(version == 1);
  CHECK(count == 2);
  CHECK(len == 6);
  CHECK(std::string(reinterpret_cast<const char*>(&file[kEntry0 + 4]), 6) == "vxd120");
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  CHECK(entries[0].offset == get64(file, kEntry0Offset));
  CHECK(entries[1].arch == "vxe-generic");
  CHECK(entries[0].offset >= kTableEnd);
  CHECK(entries[0].offset + entries[0].size <= entries[1].offset);
}

TEST_CASE("write and parse agree", "[codeobj]") {
  const auto elf = vektest::readBytes(kNoManifest);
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
    DYNAMIC_SECTION(c.what) {
      auto bytes = good;
      c.apply(bytes);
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
  CHECK(co::select(entries, "vxd120")->arch == "vxd120:ecc+");
  CHECK(co::select(entries, "vxd120:ecc-")->arch == "vxd120:ecc+");
  CHECK(co::select(entries, "vxd160")->arch == "vxd-generic");
  CHECK(co::select(entries, "vxe140")->arch == "vxe140");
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
  const int fdsBefore = vektest::openFdCount();
  co::Image a, b;
  REQUIRE(co::loadImage(file.data() + e->offset, e->size, &a, &why) == vekSuccess);
  REQUIRE(co::loadImage(file.data() + e->offset, e->size, &b, &why) == vekSuccess);
  REQUIRE(a.manifest->numGlobals == 1);
  REQUIRE(a.manifest->numKernels == 3);
  CHECK(std::string(a.manifest->globals[0].name) == "value");
  CHECK(a.manifest->globals[0].size == sizeof(int));
  int* va = static_cast<int*>(a.manifest->globals[0].address);
  int* vb = static_cast<int*>(b.manifest->globals[0].address);
  CHECK(va != vb);
  CHECK(*va == 5);
  *va = 9;
  CHECK(*vb == 5);
  std::set<std::string> names;
  for (uint32_t i = 0; i < a.manifest->numKernels; ++i) names.insert(a.manifest->kernels[i].name);
  CHECK(names == std::set<std::string>{"set_value", "hello_world", "_ZN2ns5twiceEPi"});
  for (uint32_t i = 0; i < a.manifest->numKernels; ++i) {
    const auto& k = a.manifest->kernels[i];
    if (std::string(k.name) != "hello_world") continue;
    CHECK(k.info.numArgs == 2);
    CHECK(k.info.argBlockSize == 16);
    CHECK(k.info.argOffsets[1] == 8);
    CHECK(k.info.maxThreadsPerBlock == 1024);
  }
  co::unloadImage(&a);
  co::unloadImage(&b);
  CHECK(a.handle == nullptr);
  CHECK(a.memfd == -1);
  CHECK(vektest::openFdCount() == fdsBefore);
}

TEST_CASE("an image without a manifest is refused and nothing stays open", "[codeobj]") {
  const auto elf = vektest::readBytes(kNoManifest);
  const int fdsBefore = vektest::openFdCount();
  co::Image img;
  std::string why;
  CHECK(co::loadImage(elf.data(), elf.size(), &img, &why) == vekErrorSharedObjectSymbolNotFound);
  CHECK(why.find("__vek_manifest") != std::string::npos);
  CHECK(img.handle == nullptr);
  CHECK(img.memfd == -1);
  CHECK(vektest::openFdCount() == fdsBefore);

  // An image dlopen cannot map: ELF header of a shared object, nothing behind it.
  std::vector<uint8_t> stub(elf.begin(), elf.begin() + 64);
  CHECK(co::loadImage(stub.data(), stub.size(), &img, &why) == vekErrorSharedObjectInitFailed);
  CHECK(vektest::openFdCount() == fdsBefore);
}

#ifdef VEKCC_TEST_WITH_RUNTIME
TEST_CASE("vekModuleLoad refuses every damaged file without leaking", "[codeobj][runtime]") {
  const auto good = vektest::readBytes(kModule);
  const std::string dir = vektest::scratchDir("corrupt-modules");
  vekModule_t m = nullptr;
  REQUIRE(vekModuleLoad(&m, kModule.c_str()) == vekSuccess);  // also initialises the runtime
  REQUIRE(vekModuleUnload(m) == vekSuccess);

  auto cases = corruptions();
  cases.push_back({"image without manifest",
                   [](auto& b) {
                     b = co::write({{"vxd120", vektest::readBytes(kNoManifest)}});
                   },
                   vekErrorSharedObjectSymbolNotFound, ""});
  for (const Corruption& c : cases) {
    DYNAMIC_SECTION(c.what) {
      auto bytes = good;
      c.apply(bytes);
      const std::string path = dir + "/bad.code";
      vektest::writeBytes(path, bytes);
      const int fdsBefore = vektest::openFdCount();
      m = nullptr;
      CHECK(vekModuleLoad(&m, path.c_str()) == c.code);
      CHECK(vekModuleLoadData(&m, bytes.data(), bytes.size()) == c.code);
      CHECK(vektest::openFdCount() == fdsBefore);
    }
  }
}

TEST_CASE("vekModuleLoad finds no image for an architecture the file lacks", "[codeobj][runtime]") {
  const auto file = vektest::readBytes(kModule);
  std::vector<co::Entry> entries;
  std::string why;
  REQUIRE(co::parse(file.data(), file.size(), &entries, &why) == vekSuccess);
  const std::vector<uint8_t> elf(file.begin() + entries[0].offset,
                                 file.begin() + entries[0].offset + entries[0].size);
  const std::string path = vektest::scratchDir("no-binary") + "/other.code";
  vektest::writeBytes(path, co::write({{"vxf110", elf}}));
  vekModule_t m = nullptr;
  CHECK(vekModuleLoad(&m, path.c_str()) == vekErrorNoBinaryForGpu);
}
#endif
