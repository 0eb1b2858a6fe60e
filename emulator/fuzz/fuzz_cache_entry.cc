// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for vekcc's cache entries (<key>.code): what a lookup
// takes from a file (vekcc::entryCodeObject). Random bytes rarely carry the
// SHA-256 of what follows, so each input is also checked with its digest
// recomputed (makeEntry over the payload), which reaches the container's
// checks behind it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cache.h"
#include "codeobj.h"
#include "fuzz_check.h"

namespace {

constexpr size_t kHeader = 8 + vekemu::codeobj::kDigestSize;  // magic, digest

void check(const std::vector<uint8_t>& file) {
  // The architectures the entry says it has, and a list that never matches.
  std::vector<vekemu::codeobj::Entry> entries;
  std::string why;
  std::vector<std::string> archs;
  if (file.size() > kHeader &&
      vekemu::codeobj::parse(file.data() + kHeader, file.size() - kHeader, &entries, &why) == vekSuccess)
    for (const auto& e : entries) archs.push_back(e.arch);
  for (const auto& wanted : {archs, std::vector<std::string>{"vxq999"}}) {
    std::vector<uint8_t> out = {0xee};
    if (!vekcc::entryCodeObject(file, wanted, &out)) {
      VEK_FUZZ_CHECK(out.size() == 1 && out[0] == 0xee);  // a refused entry hands back nothing
      continue;
    }
    // Served: exactly the payload, a container of exactly those architectures.
    VEK_FUZZ_CHECK(file.size() == kHeader + out.size());
    VEK_FUZZ_CHECK(std::equal(out.begin(), out.end(), file.begin() + kHeader));
    VEK_FUZZ_CHECK(vekcc::makeEntry(out) == file);
    std::vector<vekemu::codeobj::Entry> got;
    VEK_FUZZ_CHECK(vekemu::codeobj::parse(out.data(), out.size(), &got, &why) == vekSuccess);
    VEK_FUZZ_CHECK(got.size() == wanted.size());
    for (size_t i = 0; i < got.size(); ++i) VEK_FUZZ_CHECK(got[i].arch == wanted[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  check(file);
  if (size > kHeader) {
    // The payload sealed as store would write it, and its container too.
    std::vector<uint8_t> payload(file.begin() + kHeader, file.end());
    check(vekcc::makeEntry(payload));
    vekemu::codeobj::seal(&payload);
    check(vekcc::makeEntry(payload));
  }
  return 0;
}
