// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Code object files: the container that `vekcc --genco` writes and
// vekModuleLoad reads. The layout is documented in emulator/docs/code-objects.md.
#ifndef VEK_EMU_COMMON_CODEOBJ_H
#define VEK_EMU_COMMON_CODEOBJ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vek/vek_runtime.h"

namespace vekemu::codeobj {

// The container version this build writes and reads; older files are
// refused with a message asking for a rebuild.
constexpr uint32_t kVersion = 2;
constexpr size_t kDigestSize = 32;  // SHA-256

struct Entry {
  std::string arch;  // as written by vekcc, features included
  uint64_t offset;
  uint64_t size;
};

// Validates the whole container (magic, version, entry table, bounds,
// overlaps, padding, the digests of the header and of every image, every
// image an ELF shared object). Nothing is mapped here, and an image whose
// bytes do not match its digest never reaches the dynamic loader. On failure returns the error
// code and sets `why` to one line naming the fault; `entries` is untouched.
// `imageDigests` false leaves out the images' digests, for bytes known to be
// those of a file whose digests all matched before (the header's is checked
// always).
vekError_t parse(const uint8_t* data, size_t size, std::vector<Entry>* entries, std::string* why,
                 bool imageDigests = true);

// The entry for a device architecture: exact base name first (features
// ignored), then the device's generic family. nullptr when there is none.
const Entry* select(const std::vector<Entry>& entries, const std::string& deviceArch);

// One image loaded as a fresh instance: its own memfd and dlopen handle, so
// every load gets fresh globals.
struct Image {
  int memfd = -1;
  void* handle = nullptr;
  const __vekManifest* manifest = nullptr;
};

// Loads an image's bytes and checks its manifest. On failure nothing stays
// open or mapped.
vekError_t loadImage(const uint8_t* data, size_t size, Image* out, std::string* why);
void unloadImage(Image* image);

// Builds a container; every image gets its own bytes (entries never overlap).
std::vector<uint8_t> write(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& images);

// Recomputes the digests of a container as its entry table stands (images
// in range only), so tests and the fuzzer can reach the checks behind them.
// False when the table cannot be walked.
bool seal(std::vector<uint8_t>* file);

}  // namespace vekemu::codeobj

#endif  // VEK_EMU_COMMON_CODEOBJ_H
