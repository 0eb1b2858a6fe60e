// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "core/errors.h"

namespace vekemu {

namespace {

// Ties each error code to its name and message in one constant table, and remembers the last
// failure of each thread. The name and text lookups go through the same scan, so a code either has
// both or has neither. Failures enter the per-thread slot through recordResult and stay until
// takeLastError clears them, while peekLastError leaves them in place. The table is never written,
// so lookups from several threads need no lock.
struct ErrorText {
  vekError_t code;
  // Both strings are literals, so the pointers handed out by errorName and errorString stay valid
  // for the whole run and must not be freed.
  const char* name;
  const char* text;
};

// vekErrorInvalidResourceHandle shares 400 with vekErrorInvalidHandle and
// gets its text.
const ErrorText kErrors[] = {
    {vekSuccess, "vekSuccess", "no error"},
    {vekErrorInvalidValue, "vekErrorInvalidValue", "invalid argument"},
    {vekErrorOutOfMemory, "vekErrorOutOfMemory", "out of device memory"},
    {vekErrorNotInitialized, "vekErrorNotInitialized",
     "runtime not initialized (a VEK_EMU_* setting did not parse, see standard error)"},
    {vekErrorDeinitialized, "vekErrorDeinitialized", "runtime has been shut down"},
    {vekErrorInvalidConfiguration, "vekErrorInvalidConfiguration",
     "invalid launch configuration (grid or block extent)"},
    {vekErrorInvalidPitchValue, "vekErrorInvalidPitchValue", "invalid pitch (a row is wider than its pitch)"},
    {vekErrorInvalidSymbol, "vekErrorInvalidSymbol", "invalid device symbol"},
    {vekErrorInvalidDevicePointer, "vekErrorInvalidDevicePointer",
     "invalid device pointer (not the start of a live allocation)"},
    {vekErrorInvalidMemcpyDirection, "vekErrorInvalidMemcpyDirection", "invalid copy direction"},
    {vekErrorMissingConfiguration, "vekErrorMissingConfiguration", "no launch configuration was pushed"},
    {vekErrorInvalidDeviceFunction, "vekErrorInvalidDeviceFunction",
     "invalid device function (not a registered kernel or a live module function)"},
    {vekErrorNoDevice, "vekErrorNoDevice", "no device available"},
    {vekErrorInvalidDevice, "vekErrorInvalidDevice", "invalid device ordinal"},
    {vekErrorInvalidImage, "vekErrorInvalidImage", "invalid code object image"},
    {vekErrorInvalidContext, "vekErrorInvalidContext", "invalid or destroyed context"},
    {vekErrorNoBinaryForGpu, "vekErrorNoBinaryForGpu", "no device code for the device's architecture"},
    {vekErrorInvalidKernelFile, "vekErrorInvalidKernelFile", "invalid kernel file (image or manifest)"},
    {vekErrorInvalidSource, "vekErrorInvalidSource", "invalid device source"},
    {vekErrorFileNotFound, "vekErrorFileNotFound", "file not found"},
    {vekErrorSharedObjectSymbolNotFound, "vekErrorSharedObjectSymbolNotFound",
     "code object image lacks its manifest symbol"},
    {vekErrorSharedObjectInitFailed, "vekErrorSharedObjectInitFailed", "code object image failed to load"},
    {vekErrorOperatingSystem, "vekErrorOperatingSystem", "operating system call failed"},
    {vekErrorInvalidHandle, "vekErrorInvalidHandle", "invalid resource handle"},
    {vekErrorIllegalState, "vekErrorIllegalState", "operation not valid in the object's state"},
    {vekErrorNotFound, "vekErrorNotFound", "named symbol not found"},
    {vekErrorNotReady, "vekErrorNotReady", "device work not yet complete"},
    {vekErrorIllegalAddress, "vekErrorIllegalAddress", "illegal memory access"},
    {vekErrorLaunchOutOfResources, "vekErrorLaunchOutOfResources", "too many resources requested for launch"},
    {vekErrorLaunchTimeOut, "vekErrorLaunchTimeOut", "launch timed out"},
    {vekErrorPeerAccessAlreadyEnabled, "vekErrorPeerAccessAlreadyEnabled", "peer access is already enabled"},
    {vekErrorPeerAccessNotEnabled, "vekErrorPeerAccessNotEnabled", "peer access has not been enabled"},
    {vekErrorSetOnActiveProcess, "vekErrorSetOnActiveProcess", "cannot set while the device is active"},
    {vekErrorContextIsDestroyed, "vekErrorContextIsDestroyed", "context is destroyed"},
    {vekErrorAssert, "vekErrorAssert", "device-side assert triggered"},
    {vekErrorHostMemoryAlreadyRegistered, "vekErrorHostMemoryAlreadyRegistered",
     "host memory is page-locked already (allocated or registered)"},
    {vekErrorHostMemoryNotRegistered, "vekErrorHostMemoryNotRegistered", "host memory is not registered"},
    {vekErrorLaunchFailure, "vekErrorLaunchFailure",
     "unspecified launch failure (a work-item threw, or barriers diverged)"},
    {vekErrorNotPermitted, "vekErrorNotPermitted",
     "operation not permitted (a host function or stream callback called the runtime)"},
    {vekErrorNotSupported, "vekErrorNotSupported", "operation not supported"},
    {vekErrorUnknown, "vekErrorUnknown", "unspecified runtime failure"},
};

// A linear scan in which the first matching row wins. Codes are compared by value, so a second row
// for a number already in the table would never be reached.
const ErrorText* find(vekError_t e) {
  for (const auto& t : kErrors)
    if (t.code == e) return &t;
  return nullptr;
}

// Each thread starts at vekSuccess and sees only its own failures, so no lock or atomic is needed.
thread_local vekError_t tLastError = vekSuccess;

}  // namespace

// The null of an unknown code is passed on to the caller; debugReject below relies on that to
// print a "?" instead.
const char* errorName(vekError_t e) {
  const ErrorText* t = find(e);
  return t ? t->name : nullptr;
}

const char* errorString(vekError_t e) {
  const ErrorText* t = find(e);
  return t ? t->text : nullptr;
}

// Success does not clear the slot: after a call that fails with vekErrorInvalidValue and one that
// succeeds, takeLastError still reports vekErrorInvalidValue. A later failure replaces an earlier
// one. The code comes back unchanged, so a caller can record and return in one expression.
vekError_t recordResult(vekError_t e) {
  if (e != vekSuccess) tLastError = e;
  return e;
}

// Reads and resets: a second call in a row returns vekSuccess unless a failure was recorded in
// between.
vekError_t takeLastError() {
  const vekError_t e = tLastError;
  tLastError = vekSuccess;
  return e;
}

// Leaves the slot as it is, so repeated calls agree until the next failure or takeLastError.
vekError_t peekLastError() {
  return tLastError;
}

// Only formats the line. The check macros test the categories before calling it, and the last
// error is not touched here.
void debugReject(DebugCat c, const char* where, vekError_t code, const char* why) {
  const char* name = errorName(code);
  // Passing a null pointer for %s is undefined, hence the "?"; the number printed beside it still
  // identifies the code.
  debugLog(c, "%s -> %s (%d): %s", where, name ? name : "?", static_cast<int>(code), why);
}

}  // namespace vekemu
