// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module/module.h"

#include <mutex>
#include <vector>

#include "codeobj.h"
#include "core/debug.h"
#include "core/errors.h"
#include "device/runtime.h"
#include "memory/memory_use.h"
#include "module/verified_files.h"
#include "queue/device_streams.h"

namespace vekemu {

// One instance of an image. Its globals are entries of the memory table of
// each device that has a module loaded from it: entered by the first such
// load, taken out by the last unload even while queued launches still hold
// kernels (and so the mapping), and at the latest when the image is closed.
struct LoadedImage {
  codeobj::Image image;
  int device = -1;
  std::string arch;  // the entry chosen
  LoadedImage() = default;
  LoadedImage(const LoadedImage&) = delete;
  ~LoadedImage() {
    for (const auto& kv : modulesOn_)
      if (kv.second > 0) unregisterGlobals(kv.first);
    codeobj::unloadImage(&image);
  }

  void attach(Device* d) {
    std::lock_guard<std::mutex> lock(mu_);
    int& n = modulesOn_[d->ordinal];
    if (n++ > 0) return;
    const __vekManifest* man = image.manifest;
    for (uint32_t i = 0; i < man->numGlobals; ++i) {
      try {
        d->memory.addGlobal(man->globals[i].address, man->globals[i].size);
      } catch (...) {
        --n;
        for (uint32_t j = 0; j < i; ++j) d->memory.removeGlobal(man->globals[j].address);
        throw;
      }
    }
  }

  void detach(int device) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = modulesOn_.find(device);
    if (it == modulesOn_.end() || it->second == 0) return;
    if (--it->second == 0) unregisterGlobals(device);
  }

 private:
  void unregisterGlobals(int device) {
    Device* d = deviceAt(device);
    if (!d) return;
    // A synchronous copy on another thread may be inside a global; the
    // image is unmapped only after they leave the table.
    const auto unmap = unmapDeviceMemory();
    const __vekManifest* man = image.manifest;
    for (uint32_t i = 0; i < man->numGlobals; ++i) d->memory.removeGlobal(man->globals[i].address);
  }

  std::mutex mu_;
  std::map<int, int> modulesOn_;  // device -> modules loaded from this instance
};

namespace {

std::string entryList(const std::vector<codeobj::Entry>& entries) {
  std::string s;
  for (const auto& e : entries) s += (s.empty() ? "" : " ") + e.arch;
  return s.empty() ? "none" : s;
}

}  // namespace

HandleTable<Module>& moduleTable() {
  static auto* t = new HandleTable<Module>(HandleKind::Module);
  return *t;
}

HandleTable<Kernel>& functionTable() {
  static auto* t = new HandleTable<Kernel>(HandleKind::Function);
  return *t;
}

vekError_t loadModule(const uint8_t* data, size_t size, const ModuleSource& source, Device* d,
                      uint64_t* handle, std::string* why) {
  std::vector<codeobj::Entry> entries;
  const bool verified = source.stamp && verifiedBefore(*source.stamp);
  VEK_RETURN_IF_ERROR(codeobj::parse(data, size, &entries, why, !verified));
  if (source.stamp && !verified) noteVerified(*source.stamp, source.readStartNs);
  const codeobj::Entry* e = codeobj::select(entries, d->arch);
  if (!e) {
    *why = "no image for device " + std::to_string(d->ordinal) + " (" + d->arch +
           "); the code object holds " + entryList(entries);
    return vekErrorNoBinaryForGpu;
  }

  auto image = std::make_shared<LoadedImage>();
  VEK_RETURN_IF_ERROR(codeobj::loadImage(data + e->offset, e->size, &image->image, why));
  image->device = d->ordinal;
  image->arch = e->arch;

  auto m = std::make_shared<Module>();
  m->device = d->ordinal;
  m->image = image;
  const __vekManifest* man = image->image.manifest;
  for (uint32_t i = 0; i < man->numGlobals; ++i) {
    const __vekManifestGlobal& g = man->globals[i];
    m->globals[g.name] = {g.address, g.size};
  }
  std::vector<std::shared_ptr<Kernel>> kernels;
  for (uint32_t i = 0; i < man->numKernels; ++i) {
    auto k = std::make_shared<Kernel>();
    k->name = man->kernels[i].name;
    k->info = &man->kernels[i].info;
    k->moduleDevice = d->ordinal;
    k->image = image;
    kernels.push_back(std::move(k));
  }
  // Handles last: once they exist the module is visible.
  image->attach(d);
  uint64_t h = 0;
  try {
    h = moduleTable().add(m);
    for (auto& k : kernels) {
      k->module = h;
      m->functions[k->name] = functionTable().add(k);
    }
  } catch (...) {
    if (h) moduleTable().remove(h);
    releaseModule(*m);
    throw;
  }
  if (debugOn(DebugCat::Module))
    debugLog(DebugCat::Module, "loaded %s (%s) on device %d: %u kernel(s), %u global(s)%s",
             source.name.empty() ? "image from memory" : source.name.c_str(), e->arch.c_str(), d->ordinal,
             man->numKernels, man->numGlobals, verified ? " (images verified at an earlier load)" : "");
  *handle = h;
  return vekSuccess;
}

void releaseModule(Module& m) {
  for (const auto& f : m.functions) functionTable().remove(f.second);
  // Work still queued may run this image's code.
  if (Device* d = deviceAt(m.device)) drainDevice(d);
  if (m.image) m.image->detach(m.device);
  m.image.reset();
}

vekError_t unloadModule(uint64_t handle, std::string* why) {
  std::shared_ptr<Module> m = moduleTable().remove(handle);
  if (!m) {
    *why = "not a loaded module";
    return vekErrorInvalidHandle;
  }
  releaseModule(*m);
  return vekSuccess;
}

void unloadModulesOf(const Device& d) {
  for (const auto& m : moduleTable().removeIf([&](const Module& x) { return x.device == d.ordinal; }))
    releaseModule(*m);
}

}  // namespace vekemu
