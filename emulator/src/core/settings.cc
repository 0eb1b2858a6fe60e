// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/settings.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "arch.h"
#include "core/debug.h"
#include "core/faults.h"
#include "core/text.h"

namespace vekemu {

namespace {

// The CPUs this process may run on (taskset, a container's cpuset), not all
// the machine has: more workers than that only take turns.
unsigned usableCpus() {
  cpu_set_t set;
  // Pid 0 means the calling thread. The call can fail, for instance when the kernel's CPU mask
  // does not fit in cpu_set_t, and the online count then serves instead.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; falling back to 1 keeps the default worker count from being
  // zero.
  return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

// Decimal digits only: no sign, no blanks, no trailing text.
bool parseUnsigned(const std::string& s, unsigned long long* v) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the conversion cannot
  // overflow. Leading zeros count towards the length.
  if (s.empty() || s.size() > 19) return false;
  // strtoull by itself would skip leading blanks and take a sign, turning "-1" into the largest
  // value, so every character is checked first.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // strtoull sets errno only on an error, so a value left by an earlier call has to be cleared.
  errno = 0;
  *v = std::strtoull(s.c_str(), nullptr, 10);
  return errno == 0;
}

// Bytes, optionally with a binary suffix K, M or G ("512M").
bool parseBytes(const std::string& s, unsigned long long* v) {
  // back() on an empty string is undefined.
  if (s.empty()) return false;
  unsigned long long mult = 1;
  std::string digits = s;
  // Only capital suffixes match. In "512m" the letter stays among the digits and parseUnsigned
  // refuses it.
  switch (s.back()) {
    case 'K':
      mult = 1ull << 10;
      break;
    case 'M':
      mult = 1ull << 20;
      break;
    case 'G':
      mult = 1ull << 30;
      break;
    default:
      break;
  }
  // A multiplier other than 1 means that a suffix was found. A lone "K" leaves no digits and is
  // refused as empty.
  if (mult != 1) digits.pop_back();
  unsigned long long n = 0;
  if (!parseUnsigned(digits, &n)) return false;
  // Tested before multiplying, since the product would wrap: with G the limit is 17179869183, and
  // 17179869184G would be 2^64, which wraps to 0.
  if (n > (~0ull) / mult) return false;
  *v = n * mult;
  return true;
}

std::string complaint(const char* var, const std::string& value, const std::string& what) {
  return std::string(var) + "=\"" + value + "\": " + what;
}

}  // namespace

// Works on a local copy that is moved to `out` only at the end, so a failed parse leaves `out`
// untouched. The first bad setting sets `why` and ends the parse. Unset variables keep the
// defaults. The device count must be read first, because the architecture and managed lists are
// checked against it.
bool parseSettings(const EnvLookup& env, Settings* out, std::string* why) {
  Settings s;
  // An empty value counts as unset, as shells make it easy to leave one behind.
  auto get = [&](const char* var) -> std::string {
    const char* v = env(var);
    return v ? std::string(v) : std::string();
  };

  unsigned long long count = 2;
  std::string v = get("VEK_EMU_DEVICES");
  // Zero is accepted and leaves the device list empty.
  if (!v.empty() && (!parseUnsigned(v, &count) || count > kMaxDevices)) {
    *why = complaint("VEK_EMU_DEVICES", v, "expected a device count from 0 to 16");
    return false;
  }
  s.devices.resize(count);

  std::vector<std::string> archs = {"vxd120"};
  v = get("VEK_EMU_ARCH");
  if (!v.empty()) archs = splitCommas(v);
  // Every name is checked before the length of the list, so an unknown name is reported ahead of a
  // wrong number of names.
  for (const auto& a : archs) {
    if (!isKnownArch(a)) {
      *why =
          complaint("VEK_EMU_ARCH", v, "unknown architecture \"" + a + "\" (known: " + knownArchList() + ")");
      return false;
    }
    std::string bad;
    if (!archFeaturesValid(a, &bad)) {
      *why = complaint("VEK_EMU_ARCH", v, bad);
      return false;
    }
  }
  // A single entry applies to all devices; otherwise the list must match the count. Two names for
  // three devices are refused.
  if (archs.size() != 1 && archs.size() != count) {
    *why = complaint("VEK_EMU_ARCH", v,
                     "expected one architecture or one per device (" + std::to_string(count) + " devices)");
    return false;
  }

  std::vector<bool> managed = {true};
  v = get("VEK_EMU_MANAGED");
  if (!v.empty()) {
    // Drops the default entry; otherwise "0,1" would yield three values.
    managed.clear();
    for (const auto& m : splitCommas(v)) {
      if (m != "0" && m != "1") {
        *why = complaint("VEK_EMU_MANAGED", v, "expected 0 or 1, or a comma list of them");
        return false;
      }
      managed.push_back(m == "1");
    }
  }
  if (managed.size() != 1 && managed.size() != count) {
    *why = complaint("VEK_EMU_MANAGED", v,
                     "expected one value or one per device (" + std::to_string(count) + " devices)");
    return false;
  }
  // The length checks above make the indexing valid. With two devices, "0,1" makes device 0
  // unmanaged and device 1 managed.
  for (size_t i = 0; i < count; ++i) {
    s.devices[i].arch = archs.size() == 1 ? archs[0] : archs[i];
    s.devices[i].managed = managed.size() == 1 ? managed[0] : managed[i];
  }

  v = get("VEK_EMU_MEMORY");
  if (!v.empty()) {
    unsigned long long bytes = 0;
    // The upper bound is inclusive: 16384G is exactly 2^44 and passes, 16385G does not.
    if (!parseBytes(v, &bytes) || bytes == 0 || bytes > (1ull << 44)) {
      *why =
          complaint("VEK_EMU_MEMORY", v, "expected a byte count from 1 to 2^44 (suffix K, M or G allowed)");
      return false;
    }
    s.memoryBytes = static_cast<size_t>(bytes);
  }

  // The default is set first and replaced by an explicit value, which may exceed the usable CPUs.
  s.threads = usableCpus();
  v = get("VEK_EMU_THREADS");
  if (!v.empty()) {
    unsigned long long n = 0;
    if (!parseUnsigned(v, &n) || n < 1 || n > 1024) {
      *why = complaint("VEK_EMU_THREADS", v, "expected a worker thread count from 1 to 1024");
      return false;
    }
    s.threads = static_cast<unsigned>(n);
  }

  v = get("VEK_EMU_FIBERS");
  if (!v.empty()) {
    if (v != "0" && v != "1") {
      *why = complaint("VEK_EMU_FIBERS", v, "expected 0 or 1");
      return false;
    }
    s.forceFibers = v == "1";
  }
  v = get("VEK_EMU_SHARED_FILL");
  if (!v.empty()) {
    if (v != "0" && v != "1") {
      *why = complaint("VEK_EMU_SHARED_FILL", v, "expected 0 or 1");
      return false;
    }
    s.fillShared = v == "1";
  }
  v = get("VEK_EMU_PLACEMENT");
  if (!v.empty()) {
    if (v == "near") {
      s.placement = Placement::Near;
    } else if (v == "off") {
      s.placement = Placement::Off;
    } else if (v == "wander") {
      s.placement = Placement::Wander;
    } else {
      *why = complaint("VEK_EMU_PLACEMENT", v, "expected near, off or wander");
      return false;
    }
  }
  v = get("VEK_EMU_STACK");
  if (!v.empty()) {
    unsigned long long bytes = 0;
    // Both limits are inclusive and apply to the value after its suffix has been multiplied in.
    if (!parseBytes(v, &bytes) || bytes < kMinStackBytes || bytes > kMaxStackBytes) {
      *why = complaint("VEK_EMU_STACK", v,
                       "expected a per-work-item stack size from 64K to 1G (suffix K, M or G allowed)");
      return false;
    }
    s.stackBytes = static_cast<size_t>(bytes);
  }

  v = get("VEK_EMU_FAULT");
  if (!v.empty()) {
    std::string bad;
    // Writes straight into the local settings, which are dropped on failure, so a partly filled
    // mask cannot reach the caller.
    if (!parseFaults(v, &s.faultMask, &bad)) {
      std::string names;
      // The enumerators run from 0 without gaps and Count comes last, so counting up to it names
      // every fault.
      for (uint32_t i = 0; i < static_cast<uint32_t>(Fault::Count); ++i)
        names += std::string(i ? " " : "") + faultName(static_cast<Fault>(i));
      *why = complaint("VEK_EMU_FAULT", v, "unknown fault \"" + bad + "\" (known: " + names + ")");
      return false;
    }
  }

  v = get("VEK_EMU_DEBUG");
  if (!v.empty()) {
    std::string bad;
    if (!parseDebugCategories(v, &s.debugMask, &bad)) {
      *why = complaint(
          "VEK_EMU_DEBUG", v,
          "unknown category \"" + bad + "\" (known: api launch memory stream module init spread all)");
      return false;
    }
  }

  *out = std::move(s);
  return true;
}

}  // namespace vekemu
