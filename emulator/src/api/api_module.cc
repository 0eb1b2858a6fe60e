// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: modules, their functions and globals, module launches.
#include <climits>
#include <cstdlib>
#include <memory>

#include "api/api_calls.h"
#include "api/entry.h"
#include "codefile.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "exec/launch.h"
#include "module/attributes.h"
#include "module/module.h"
#include "module/verified_files.h"

using namespace vekemu;

namespace {

// Loads modules from memory or from a file, finds their kernels and globals by name, and launches
// or describes those kernels. Both ways of loading meet in load, which ties the module to the
// current device and returns a handle. Later calls turn a handle back into a shared pointer
// through moduleTable or functionTable, which keeps the object alive during the call. A handle
// without an entry gives vekErrorInvalidHandle and is not dereferenced.
#define MODULE_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Module, cond, code, why)

// Callers have already initialised the runtime and checked module and data. The handle is written
// only on success, so a failed load leaves *module as it was.
vekError_t load(vekModule_t* module, const uint8_t* data, size_t size, const ModuleSource& source) {
  Device* d = currentDevice();
  MODULE_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  uint64_t h = 0;
  std::string why;
  const vekError_t e = loadModule(data, size, source, d, &h, &why);
  MODULE_RETURN_IF(e != vekSuccess, e, why);
  *module = toHandle<vekModule_t>(h);
  return vekSuccess;
}

// An image in memory has no file behind it, so a default ModuleSource goes along, where moduleLoad
// fills in name, read time and stamp.
vekError_t moduleLoadData(vekModule_t* module, const void* image, size_t size) {
  VEK_INIT_OR_RETURN();
  MODULE_RETURN_IF(!module, vekErrorInvalidValue, "module pointer is null");
  MODULE_RETURN_IF(!image, vekErrorInvalidValue, "image pointer is null");
  return load(module, static_cast<const uint8_t*>(image), size, ModuleSource());
}

vekError_t getFunction(vekFunction_t* function, vekModule_t module, const char* name) {
  VEK_INIT_OR_RETURN();
  // The shared pointer keeps the Module, and with it the map that `it` points into, alive until
  // the return even if the table drops its entry meanwhile.
  std::shared_ptr<Module> m = moduleTable().get(handleValue(module));
  MODULE_RETURN_IF(!m, vekErrorInvalidHandle, "not a loaded module");
  MODULE_RETURN_IF(!function, vekErrorInvalidValue, "function pointer is null");
  // Must precede the lookup and the message below, since building a std::string from a null
  // pointer is undefined.
  MODULE_RETURN_IF(!name, vekErrorInvalidValue, "kernel name is null");
  auto it = m->functions.find(name);
  MODULE_RETURN_IF(it == m->functions.end(), vekErrorNotFound, std::string("no kernel named ") + name);
  *function = toHandle<vekFunction_t>(it->second);
  return vekSuccess;
}

vekError_t getGlobal(vekDeviceptr_t* dptr, size_t* bytes, vekModule_t module, const char* name) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Module> m = moduleTable().get(handleValue(module));
  MODULE_RETURN_IF(!m, vekErrorInvalidHandle, "not a loaded module");
  MODULE_RETURN_IF(!name, vekErrorInvalidValue, "global name is null");
  // Either result may be left out, but not both. The map's pair holds the address first and the
  // size second.
  MODULE_RETURN_IF(!dptr && !bytes, vekErrorInvalidValue, "both result pointers are null");
  auto it = m->globals.find(name);
  MODULE_RETURN_IF(it == m->globals.end(), vekErrorNotFound, std::string("no global named ") + name);
  if (dptr) *dptr = it->second.first;
  if (bytes) *bytes = it->second.second;
  return vekSuccess;
}

}  // namespace

// Sound implementations of entry points that faults_api.cc exports.
namespace vekemu::api {

vekError_t moduleLoad(vekModule_t* module, const char* fname) {
  VEK_INIT_OR_RETURN();
  MODULE_RETURN_IF(!module, vekErrorInvalidValue, "module pointer is null");
  MODULE_RETURN_IF(!fname, vekErrorInvalidValue, "file name is null");
  std::string bytes, why;
  codeobj::FileStamp stamp;
  ModuleSource source;
  source.name = fname;
  // Taken before the file is opened, so no byte was read earlier than this time.
  source.readStartNs = realTimeNs();
  const vekError_t e = codeobj::readFile(fname, &bytes, &why, &stamp);
  MODULE_RETURN_IF(e != vekSuccess, e, why);
  // The source only points at the local stamp, which, like bytes, ends with this call; load has to
  // finish with both before it returns. The pointer is set only once the read has succeeded.
  source.stamp = &stamp;
  // The length comes from the string's size, so zero bytes inside the image do not cut it short.
  return load(module, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), source);
}

vekError_t moduleUnload(vekModule_t module) {
  VEK_INIT_OR_RETURN();
  std::string why;
  // The handle is not looked up here; the answer of unloadModule is the result, with its reason.
  const vekError_t e = unloadModule(handleValue(module), &why);
  MODULE_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// Works in two steps: prepareLaunch may refuse the launch, and only a prepared one is submitted.
// submitLaunch yields no result here, so this call returns success once the work has been handed
// over.
vekError_t moduleLaunch(vekFunction_t f, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                        unsigned bz, unsigned shared, vekStream_t stream, void** kernelParams, void** extra) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Kernel> k = functionTable().get(handleValue(f));
  MODULE_RETURN_IF(!k, vekErrorInvalidHandle, "not a function of a loaded module");
  LaunchSpec spec;
  // Shares ownership, so the spec keeps the kernel alive independently of the function table.
  spec.kernel = k;
  spec.grid = dim3(gx, gy, gz);
  spec.block = dim3(bx, by, bz);
  spec.sharedBytes = shared;
  spec.stream = stream;
  // The argument arrays are passed on as they came, without a check here.
  spec.args = kernelParams;
  spec.extra = extra;
  spec.moduleRoute = true;
  PreparedLaunch p;
  VEK_RETURN_IF_ERROR(prepareLaunch(spec, &p));
  // Moves the prepared launch out; p must not be used afterwards.
  submitLaunch(std::move(p));
  return vekSuccess;
}

vekError_t moduleFuncAttributes(vekFuncAttributes* attr, vekFunction_t f) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Kernel> k = functionTable().get(handleValue(f));
  MODULE_RETURN_IF(!k, vekErrorInvalidHandle, "not a function of a loaded module");
  // The handle is tested first, so a bad handle with a null attr gives vekErrorInvalidHandle.
  MODULE_RETURN_IF(!attr, vekErrorInvalidValue, "attribute pointer is null");
  fillAttributes(*k, attr);
  return vekSuccess;
}

}  // namespace vekemu::api

VEK_API vekError_t vekModuleLoadData(vekModule_t* module, const void* image, size_t size) {
  VEK_ENTRY(moduleLoadData(module, image, size));
}
VEK_API vekError_t vekModuleGetFunction(vekFunction_t* function, vekModule_t module, const char* kname) {
  VEK_ENTRY(getFunction(function, module, kname));
}
VEK_API vekError_t vekModuleGetGlobal(vekDeviceptr_t* dptr, size_t* bytes, vekModule_t module,
                                      const char* name) {
  VEK_ENTRY(getGlobal(dptr, bytes, module, name));
}
