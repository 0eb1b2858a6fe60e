// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "device/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/debug.h"
#include "core/device_clock.h"
#include "core/faults.h"

namespace vekemu {

namespace {

// Never destroyed: kernels, streams and registrations may still reach the
// runtime from other threads and exit handlers while the process ends.
Runtime* gRuntime = nullptr;
vekError_t gInitResult = vekErrorNotInitialized;
std::once_flag gInitOnce;

// Each thread starts on device 0, and a change made by one thread is not seen by the others.
thread_local int tCurrentDevice __attribute__((tls_model("initial-exec"))) = 0;

// Constant-initialised, so static initialisers of any file may add to it.
constexpr int kMaxInitHooks = 4;
void (*gInitHooks[kMaxInitHooks])() = {};
int gInitHookCount = 0;

void initialise() {
  Settings s;
  std::string why;
  if (!parseSettings([](const char* n) { return std::getenv(n); }, &s, &why)) {
    fprintf(stderr, "vek: bad setting %s\n", why.c_str());
    gInitResult = vekErrorNotInitialized;
    // A normal return still completes the once-flag, so settings are not parsed again and gRuntime
    // stays null.
    return;
  }
  gFaultMask.store(s.faultMask);
  gDebugMask.store(s.debugMask);
  auto* rt = new Runtime;
  rt->settings = s;
  const int n = static_cast<int>(s.devices.size());
  for (int i = 0; i < n; ++i)
    rt->devices.push_back(std::make_unique<Device>(i, s.devices[i], s.memoryBytes, s.threads));
  // Set before the hooks run, so that a hook can use runtime() and deviceAt(). A hook must not
  // call ensureInit(), which would re-enter the call_once still in progress.
  gRuntime = rt;
  for (int i = 0; i < gInitHookCount; ++i) gInitHooks[i]();
  gInitResult = vekSuccess;
  if (debugOn(DebugCat::Init)) {
    debugLog(DebugCat::Init, "%d device(s), %u worker thread(s), %zu bytes per device, faults 0x%x", n,
             s.threads, s.memoryBytes, s.faultMask);
    for (const auto& d : rt->devices) debugLog(DebugCat::Init, "device %d: %s", d->ordinal, d->arch.c_str());
    if (!deviceClockCorrects())
      debugLog(DebugCat::Init,
               "no run-queue delays in /proc/thread-self/schedstat: device time is the host's");
  }
}

}  // namespace

bool atRuntimeInit(void (*fn)()) {
  // With four hooks stored, a fifth is refused and will not run; the caller learns of it only from
  // the result.
  if (gInitHookCount == kMaxInitHooks) return false;
  gInitHooks[gInitHookCount++] = fn;
  return true;
}

vekError_t ensureInit() {
  // Threads that arrive during initialisation wait here until it ends, so the plain read of
  // gInitResult below needs no lock.
  std::call_once(gInitOnce, initialise);
  return gInitResult;
}

Runtime& runtime() {
  return *gRuntime;
}

Device* deviceAt(int ordinal) {
  // With two devices, ordinals 0 and 1 pass, while -1 and 2 give nullptr.
  if (ordinal < 0 || ordinal >= static_cast<int>(gRuntime->devices.size())) return nullptr;
  return gRuntime->devices[ordinal].get();
}

int currentOrdinal() {
  return tCurrentDevice;
}

void setCurrentOrdinal(int ordinal) {
  // Stored unchecked: an ordinal out of range shows up later as nullptr from currentDevice().
  tCurrentDevice = ordinal;
}

Device* currentDevice() {
  return deviceAt(tCurrentDevice);
}

}  // namespace vekemu
