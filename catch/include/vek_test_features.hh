// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Architecture-dependent features and generic architecture families, looked
// up by the architecture name a device reports.
#ifndef VEK_CATCH_INCLUDE_VEK_TEST_FEATURES_HH
#define VEK_CATCH_INCLUDE_VEK_TEST_FEATURES_HH

#include <string>
#include <unordered_set>
#include <vector>

enum CTFeatures { CT_FEATURE_0 = 0, CT_FEATURE_1 = 1, CT_FEATURE_2 = 2 };

// Element i: the architectures that have the feature of value i.
extern const std::vector<std::unordered_set<std::string>> LyrArchFeatMap;

// The name up to its first colon (feature suffixes such as ":ecc+" dropped).
std::string TrimAndGetKelName(const std::string& archName);
// False for a feature value outside the enumeration.
bool CheckIfFeatSupported(CTFeatures feature, std::string archName);
// Exact lookup, no trimming; `genericTarget` is written only on success.
bool getGenericTarget(const std::string& archName, std::string& genericTarget);
// A null name asks the runtime for the architecture of device `deviceId`.
bool isGenericTargetSupported(const char* archName, int deviceId);

#endif  // VEK_CATCH_INCLUDE_VEK_TEST_FEATURES_HH
