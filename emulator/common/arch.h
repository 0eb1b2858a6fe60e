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

// The features a name may carry: ecc, sramecc, xnack.
const std::vector<const char*>& knownArchFeatures();

// A well-formed feature list of known features, each named once (so
// "vxd120:ecc+:ecc-" is refused). On failure `why` says which feature.
bool archFeaturesValid(const std::string& name, std::string* why);

// How well an image built for `imageArch` serves a device of `deviceArch`,
// features ignored: 2 the same specific name, 1 the device's generic family,
// 0 not at all.
int archMatch(const std::string& imageArch, const std::string& deviceArch);

// The index of the best match for a device among image architectures (the
// first exact one, else the first of its family); -1 when none serves.
int bestArchMatch(const std::vector<std::string>& imageArchs, const std::string& deviceArch);

// Every specific and family name, space separated, for error messages.
std::string knownArchList();

}  // namespace vekemu

#endif  // VEK_EMU_COMMON_ARCH_H
