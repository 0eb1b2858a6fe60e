// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points that have a deliberate fault (VEK_EMU_FAULT). Each branches
// once on whether any fault is on: without one it is the sound
// implementation (api_calls.h); with one, a faulty variant that breaks its
// single behaviour around the sound call. The faults that act inside the
// runtime are the hooks in faults.h.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/api_calls.h"
#include "api/entry.h"
#include "core/errors.h"
#include "core/faults.h"
#include "core/handles.h"
#include "device/runtime.h"
#include "exec/launch.h"
#include "module/module.h"
#include "queue/event.h"

using namespace vekemu;

namespace {

// Bends the sound api:: calls in one of three ways: a wrapper edits what the call produced
// (properties, attributes, a module's globals), edits an argument first (launch count, extra
// block), or answers without making the call (carve-out, bank size, unload, untimed events). The
// exports test only anyFault(), so each wrapper tests its own Fault again and otherwise passes the
// call through. Only stale-globals keeps state: an unload saves a module's globals under its
// file's path, and the next load of that file writes them back.
bool isLastDevice(int device) {
  return device == static_cast<int>(runtime().devices.size()) - 1;
}

// no-managed-last: the last device reports no managed memory.
vekError_t faultyProperties(vekDeviceProp_t* prop, int device) {
  // A failed query returns here, so the fault only ever edits a structure that was filled in.
  VEK_RETURN_IF_ERROR(api::getProperties(prop, device));
  // With three devices only device 2 is changed; with a single device it is device 0.
  if (faultOn(Fault::NoManagedLast) && isLastDevice(device)) {
    prop->managedMemory = 0;
    prop->concurrentManagedAccess = 0;
  }
  return vekSuccess;
}

// Applies the same fault to the attribute query, so that it agrees with faultyProperties about
// managed memory on the last device.
vekError_t faultyAttribute(int* value, vekDeviceAttribute_t attr, int device) {
  VEK_RETURN_IF_ERROR(api::getAttribute(value, attr, device));
  if (faultOn(Fault::NoManagedLast) && attr == vekDeviceAttributeManagedMemory && isLastDevice(device))
    *value = 0;
  return vekSuccess;
}

// multi-first-only: the multi-device launch starts only its first record.
vekError_t faultyLaunchMulti(vekLaunchParams* list, int n, unsigned flags) {
  VEK_INIT_OR_RETURN();
  // A list of 4 is launched as 1, and the caller gets that launch's result. Counts of 1 or less go
  // through unchanged, so the sound call still judges them.
  return api::launchMulti(list, faultOn(Fault::MultiFirstOnly) && n > 1 ? 1 : n, flags);
}

// max-threads-zero: function attributes report 0 work-items per block.
vekError_t zeroMaxThreads(vekError_t rc, vekFuncAttributes* attr) {
  // rc comes from the sound call, which has run by the time this body starts. attr is touched only
  // on success; a failure passes through with its own code.
  if (rc == vekSuccess && faultOn(Fault::MaxThreadsZero)) attr->maxThreadsPerBlock = 0;
  return rc;
}

// reject-carveout: the carve-out attribute of a kernel is refused.
vekError_t faultySetAttribute(const void* func, vekFuncAttribute attr, int value) {
  // Needed here because the check below calls resolveKernel before the sound call is reached.
  VEK_INIT_OR_RETURN();
  // resolveKernel is asked last, only when the fault and the attribute both match. A func that is
  // no kernel falls through and gets the sound call's answer.
  VEK_RETURN_IF(faultOn(Fault::RejectCarveout) && attr == vekFuncAttributePreferredSharedMemoryCarveout &&
                    resolveKernel(func),
                vekErrorNotSupported, "carve-out refused (fault reject-carveout)");
  return api::funcSetAttribute(func, attr, value);
}

// reject-bank-eight: a kernel's eight-byte bank size is refused.
vekError_t faultySharedMemConfig(const void* func, vekSharedMemConfig config) {
  VEK_INIT_OR_RETURN();
  // Other bank sizes, and a func that does not resolve to a kernel, still reach the sound call.
  VEK_RETURN_IF(
      faultOn(Fault::RejectBankEight) && config == vekSharedMemBankSizeEightByte && resolveKernel(func),
      vekErrorNotSupported, "eight-byte banks refused (fault reject-bank-eight)");
  return api::funcSetSharedMemConfig(func, config);
}

// stale-globals: a load of a file starts with the globals its last unload
// left, as if the previous instance were handed out again.
struct StaleGlobals {
  // Guards both maps, and is also held while bytes are copied out of or into a module's globals.
  std::mutex mu;
  // Filled by a load and erased by the unload, so it holds only modules loaded while the fault was
  // on.
  std::map<uint64_t, std::string> fileOf;                                // module handle -> real path
  // Outlives the modules: a later unload of the same path overwrites the bytes name by name, and
  // nothing is erased.
  std::map<std::string, std::map<std::string, std::string>> leftByFile;  // path -> name -> bytes
};

StaleGlobals& stale() {
  // Made on first use and never deleted, so an unload that runs during process exit still finds
  // the mutex and the maps alive.
  static auto* s = new StaleGlobals;
  return *s;
}

// The sound load runs first and sets up the globals; the fault then overwrites them with the saved
// bytes.
vekError_t faultyModuleLoad(vekModule_t* module, const char* fname) {
  VEK_RETURN_IF_ERROR(api::moduleLoad(module, fname));
  if (!faultOn(Fault::StaleGlobals)) return vekSuccess;
  // realpath allocates the result with malloc, hence std::free as the deleter. Resolving the path
  // gives two spellings of one file, such as "k.bin" and "./k.bin", the same key.
  const std::unique_ptr<char, void (*)(void*)> real(realpath(fname, nullptr), std::free);
  // The module is loaded already, so an unresolved path only means that nothing is restored.
  if (!real) return vekSuccess;
  const uint64_t h = handleValue(*module);
  std::shared_ptr<Module> m = moduleTable().get(h);
  StaleGlobals& s = stale();
  std::lock_guard<std::mutex> lock(s.mu);
  // Noted before the early return below: a first load has nothing to restore, but its unload must
  // know which file to save under.
  s.fileOf[h] = real.get();
  auto left = s.leftByFile.find(real.get());
  if (!m || left == s.leftByFile.end()) return vekSuccess;
  // g.first is the name, g.second the address and the byte count. Bytes go back only if the name
  // and the size both match, since the file may have changed between loads: 4 saved bytes are not
  // written into a global that now has 8.
  for (const auto& g : m->globals) {
    auto v = left->second.find(g.first);
    if (v != left->second.end() && v->second.size() == g.second.second)
      std::memcpy(g.second.first, v->second.data(), v->second.size());
  }
  return vekSuccess;
}

// unload-fails: module unload reports failure.
vekError_t faultyModuleUnload(vekModule_t module) {
  VEK_INIT_OR_RETURN();
  // Returns before anything is saved or released, so the module stays loaded and its handle stays
  // usable.
  VEK_RETURN_IF(faultOn(Fault::UnloadFails), vekErrorUnknown, "unload refused (fault unload-fails)");
  // The bytes have to be read while the module is still loaded, so this comes before
  // api::moduleUnload.
  if (faultOn(Fault::StaleGlobals)) {
    const uint64_t h = handleValue(module);
    std::shared_ptr<Module> m = moduleTable().get(h);
    StaleGlobals& s = stale();
    std::lock_guard<std::mutex> lock(s.mu);
    auto file = s.fileOf.find(h);
    // A handle with no recorded file, for instance one whose path did not resolve at load, is
    // unloaded without saving.
    if (m && file != s.fileOf.end()) {
      auto& left = s.leftByFile[file->second];
      for (const auto& g : m->globals)
        left[g.first].assign(static_cast<const char*>(g.second.first), g.second.second);
      // Forgets the handle, so that its value is no longer tied to this file.
      s.fileOf.erase(file);
    }
  }
  return api::moduleUnload(module);
}

// ignore-extra: module launches ignore the extra-argument block.
vekError_t faultyModuleLaunch(vekFunction_t f, unsigned gx, unsigned gy, unsigned gz, unsigned bx,
                              unsigned by, unsigned bz, unsigned shared, vekStream_t stream, void** params,
                              void** extra) {
  VEK_INIT_OR_RETURN();
  // Only params is left to carry arguments: a caller that passed them through extra alone reaches
  // the sound call with both null.
  if (faultOn(Fault::IgnoreExtra)) extra = nullptr;
  return api::moduleLaunch(f, gx, gy, gz, bx, by, bz, shared, stream, params, extra);
}

// untimed-elapsed-ok: elapsed time between events created without timing
// is reported instead of refused.
vekError_t faultyElapsedTime(float* ms, vekEvent_t start, vekEvent_t stop) {
  VEK_INIT_OR_RETURN();
  // A null ms is left for the sound call to refuse.
  if (faultOn(Fault::UntimedElapsedOk) && ms) {
    std::shared_ptr<Event> a = eventTable().get(handleValue(start));
    std::shared_ptr<Event> b = eventTable().get(handleValue(stop));
    // Steps in only if at least one event is untimed and both are recorded and complete. Otherwise
    // the sound call decides, so an untimed event that is still pending gets vekErrorInvalidHandle
    // as usual.
    if (a && b && (!a->timed() || !b->timed()) && a->isComplete() && b->isComplete() && a->everRecorded() &&
        b->everRecorded()) {
      *ms = static_cast<float>(static_cast<double>(b->timeNs() - a->timeNs()) / 1e6);
      return vekSuccess;
    }
  }
  return api::elapsedTime(ms, start, stop);
}

}  // namespace

// Enum arguments go in as int copies (see VEK_ENTRY).
VEK_API vekError_t vekGetDevicePropertiesR0600(vekDeviceProp_t* prop, int device) {
  VEK_ENTRY(anyFault() ? faultyProperties(prop, device) : api::getProperties(prop, device));
}
VEK_API vekError_t vekDeviceGetAttribute(int* value, vekDeviceAttribute_t attr, int device) {
  const int a = attr;
  VEK_ENTRY(anyFault() ? faultyAttribute(value, static_cast<vekDeviceAttribute_t>(a), device)
                       : api::getAttribute(value, static_cast<vekDeviceAttribute_t>(a), device));
}
VEK_API vekError_t vekExtLaunchMultiKernelMultiDevice(vekLaunchParams* launchParamsList, int numDevices,
                                                      unsigned int flags) {
  VEK_ENTRY(anyFault() ? faultyLaunchMulti(launchParamsList, numDevices, flags)
                       : api::launchMulti(launchParamsList, numDevices, flags));
}
VEK_API vekError_t vekFuncGetAttributes(vekFuncAttributes* attr, const void* func) {
  VEK_ENTRY(anyFault() ? zeroMaxThreads(api::funcGetAttributes(attr, func), attr)
                       : api::funcGetAttributes(attr, func));
}
VEK_API vekError_t vekFuncSetAttribute(const void* func, vekFuncAttribute attr, int value) {
  const int a = attr;
  VEK_ENTRY(anyFault() ? faultySetAttribute(func, static_cast<vekFuncAttribute>(a), value)
                       : api::funcSetAttribute(func, static_cast<vekFuncAttribute>(a), value));
}
VEK_API vekError_t vekFuncSetSharedMemConfig(const void* func, vekSharedMemConfig config) {
  const int c = config;
  VEK_ENTRY(anyFault() ? faultySharedMemConfig(func, static_cast<vekSharedMemConfig>(c))
                       : api::funcSetSharedMemConfig(func, static_cast<vekSharedMemConfig>(c)));
}
VEK_API vekError_t vekModuleLoad(vekModule_t* module, const char* fname) {
  VEK_ENTRY(anyFault() ? faultyModuleLoad(module, fname) : api::moduleLoad(module, fname));
}
VEK_API vekError_t vekModuleUnload(vekModule_t module) {
  VEK_ENTRY(anyFault() ? faultyModuleUnload(module) : api::moduleUnload(module));
}
VEK_API vekError_t vekModuleLaunchKernel(vekFunction_t f, unsigned int gridDimX, unsigned int gridDimY,
                                         unsigned int gridDimZ, unsigned int blockDimX,
                                         unsigned int blockDimY, unsigned int blockDimZ,
                                         unsigned int sharedMemBytes, vekStream_t stream, void** kernelParams,
                                         void** extra) {
  VEK_ENTRY(anyFault() ? faultyModuleLaunch(f, gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ,
                                            sharedMemBytes, stream, kernelParams, extra)
                       : api::moduleLaunch(f, gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ,
                                           sharedMemBytes, stream, kernelParams, extra));
}
// Shares zeroMaxThreads with vekFuncGetAttributes, so both ways of asking report 0 under the
// fault.
VEK_API vekError_t vekModuleFuncGetAttributes(vekFuncAttributes* attr, vekFunction_t f) {
  VEK_ENTRY(anyFault() ? zeroMaxThreads(api::moduleFuncAttributes(attr, f), attr)
                       : api::moduleFuncAttributes(attr, f));
}
VEK_API vekError_t vekEventElapsedTime(float* ms, vekEvent_t start, vekEvent_t stop) {
  VEK_ENTRY(anyFault() ? faultyElapsedTime(ms, start, stop) : api::elapsedTime(ms, start, stop));
}
