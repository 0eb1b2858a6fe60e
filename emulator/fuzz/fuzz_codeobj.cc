// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for the code object container: validation
// (codeobj::parse) and image selection (codeobj::select). The images are
// never loaded: mapping fuzzed ELF files would run their initialisers.
// Random bytes rarely carry matching digests, so each input is also checked
// with its digests recomputed (codeobj::seal), which lets the fuzzer reach
// the checks of the entry table and the images behind them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arch.h"
#include "codeobj.h"
#include "fuzz_check.h"

using vekemu::codeobj::Entry;

namespace {

const char* const kDeviceArchs[] = {"vxd120",      "vxd120:ecc+", "vxe130", "vxa100", "vxf110",
                                    "vxd-generic", "vxq999",      "",       ":",      "vxb130:-sram"};

void checkSelect(const std::vector<Entry>& entries, const std::string& device) {
  const Entry* e = vekemu::codeobj::select(entries, device);
  if (!e) {
    // Nothing may match the exact base name when nothing is returned.
    for (const Entry& x : entries)
      VEK_FUZZ_CHECK(vekemu::archBaseName(x.arch) != vekemu::archBaseName(device));
    return;
  }
  VEK_FUZZ_CHECK(e >= entries.data() && e < entries.data() + entries.size());
  const std::string base = vekemu::archBaseName(e->arch);
  const bool exact = base == vekemu::archBaseName(device);
  VEK_FUZZ_CHECK(exact || (!vekemu::archFamily(device).empty() && base == vekemu::archFamily(device)));
  if (!exact) {
    // A family image is taken only when there is no exact one.
    for (const Entry& x : entries)
      VEK_FUZZ_CHECK(vekemu::archBaseName(x.arch) != vekemu::archBaseName(device));
  }
}

}  // namespace

namespace {

void checkContainer(const uint8_t* data, size_t size) {
  std::vector<Entry> entries = {{"sentinel", 1, 2}};
  std::string why;
  const vekError_t rc = vekemu::codeobj::parse(data, size, &entries, &why);
  if (rc != vekSuccess) {
    VEK_FUZZ_CHECK(rc == vekErrorInvalidImage || rc == vekErrorInvalidKernelFile ||
                   rc == vekErrorInvalidValue);
    VEK_FUZZ_CHECK(!why.empty());
    VEK_FUZZ_CHECK(why.find('\n') == std::string::npos);                   // one line
    VEK_FUZZ_CHECK(entries.size() == 1 && entries[0].arch == "sentinel");  // untouched on failure
    return;
  }
  // A valid file already carries its digests.
  std::vector<uint8_t> copy(data, data + size);
  VEK_FUZZ_CHECK(vekemu::codeobj::seal(&copy));
  VEK_FUZZ_CHECK(std::memcmp(copy.data(), data, size) == 0);
  VEK_FUZZ_CHECK(!entries.empty());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& a = entries[i];
    VEK_FUZZ_CHECK(!a.arch.empty());
    VEK_FUZZ_CHECK(a.size > 0 && a.offset <= size && a.size <= size - a.offset);
    VEK_FUZZ_CHECK(a.size >= 4 && std::memcmp(data + a.offset,
                                              "\x7f"
                                              "ELF",
                                              4) == 0);
    for (size_t j = i + 1; j < entries.size(); ++j) {
      const Entry& b = entries[j];
      VEK_FUZZ_CHECK(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset);
    }
  }
  // The same bytes validate the same way a second time, without `why`.
  std::vector<Entry> again;
  VEK_FUZZ_CHECK(vekemu::codeobj::parse(data, size, &again, nullptr) == vekSuccess);
  VEK_FUZZ_CHECK(again.size() == entries.size());

  for (const char* device : kDeviceArchs) checkSelect(entries, device);
  for (const Entry& e : entries) {
    checkSelect(entries, e.arch);
    VEK_FUZZ_CHECK(vekemu::codeobj::select(entries, e.arch) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkContainer(data, size);
  std::vector<uint8_t> sealed(data, data + size);
  if (vekemu::codeobj::seal(&sealed)) checkContainer(sealed.data(), sealed.size());
  return 0;
}
