// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Fuzz entry point for vekcc's manifests (<key>.manifest, the direct mode's
// records): vekcc::parseManifest. A manifest reads back only in the form
// serialiseManifest writes: every accepted one has well-formed records, and
// writing them again gives the same text, which reads back to the same
// records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "manifest.h"

namespace {

bool sameRecords(const std::vector<vekcc::ManifestRecord>& a, const std::vector<vekcc::ManifestRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto &x = a[i], &y = b[i];
    if (x.entryKey != y.entryKey || x.hasDepfile != y.hasDepfile || x.depfile != y.depfile ||
        x.files.size() != y.files.size())
      return false;
    for (size_t j = 0; j < x.files.size(); ++j)
      if (x.files[j].path != y.files[j].path || !(x.files[j].stamp == y.files[j].stamp) ||
          x.files[j].digest != y.files[j].digest)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vekcc::ManifestRecord> records;
  if (!vekcc::parseManifest(text, &records)) return 0;
  for (const auto& r : records) {
    VEK_FUZZ_CHECK(r.entryKey.size() == 64);
    VEK_FUZZ_CHECK(r.hasDepfile || r.depfile.empty());
  }
  const std::string again = vekcc::serialiseManifest(records);
  VEK_FUZZ_CHECK(again == text);
  std::vector<vekcc::ManifestRecord> reread;
  VEK_FUZZ_CHECK(vekcc::parseManifest(again, &reread));
  VEK_FUZZ_CHECK(sameRecords(records, reread));
  VEK_FUZZ_CHECK(vekcc::serialiseManifest(reread) == again);
  return 0;
}
