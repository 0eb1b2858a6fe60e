// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The architecture catalogue shared by the runtime and vekcc: six generic
// families of 29 specific names. A name may carry feature suffixes
// ("vxd120:ecc+"); they are ignored when matching images to devices.
#ifndef VEK_EMU_COMMON_ARCH_H
#define VEK_EMU_COMMON_ARCH_H

#include <string>
#include <vector>

namespace vekemu {

struct ArchFamily {
  const char* family;
  std::vector<const char*> names;
};

// The catalogue, families in order.
const std::vector<ArchFamily>& archCatalogue();

// The name up to its first colon.
std::string archBaseName(const std::string& name);

// True for a specific name of the catalogue (features allowed after a colon).
bool isKnownArch(const std::string& name);

// True for a generic family name ("vxd-generic").
bool isGenericFamily(const std::string& name);

// The family of a specific name (features ignored); empty when unknown.
std::string archFamily(const std::string& name);

// Feature suffixes are "+name" or "-name" words after colons; true when
// `name` has that form (the base part need not be known).
bool archFeaturesWellFormed(const std::string& name);

// Every specific and family name, space separated, for error messages.
std::string knownArchList();

}  // namespace vekemu

#endif  // VEK_EMU_COMMON_ARCH_H
