// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "module/registry.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "memory/registered_vars.h"

namespace vekemu {

namespace {

struct FatBinary {
  std::vector<std::string> archs;
  std::string source;
  std::vector<const void*> functions;
  std::vector<uintptr_t> vars;
};

// Registration runs in static initialisers, possibly before the runtime is
// initialised, and unregistration in exit handlers: this state stands alone
// and is never destroyed.
struct Registry {
  std::shared_mutex mu;
  std::unordered_set<FatBinary*> fatbins;
  std::unordered_map<const void*, std::shared_ptr<Kernel>> kernels;
  // Kernels replaced or unregistered stay: a queued launch record names its
  // kernel by address (a few hundred bytes per kernel of an unloaded library).
  std::vector<std::shared_ptr<Kernel>> retired;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void** registerFatBinary(const __vekFatBinaryDesc* desc) {
  if (!desc || desc->magic != VEK_FATBIN_MAGIC || desc->version != VEK_ABI_VERSION) {
    fprintf(stderr, "vek: __vekRegisterFatBinary: descriptor %s; device code not registered\n",
            desc ? "has a bad magic or ABI version" : "is null");
    return nullptr;
  }
  auto fb = std::make_unique<FatBinary>();
  for (uint32_t i = 0; i < desc->numArchs; ++i)
    if (desc->archs && desc->archs[i]) fb->archs.emplace_back(desc->archs[i]);
  if (desc->sourceFile) fb->source = desc->sourceFile;
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mu);
  r.fatbins.insert(fb.get());
  return reinterpret_cast<void**>(fb.release());
}

void registerFunction(void** handle, const void* hostFun, const char* name, const __vekKernelInfo* info) {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mu);
  auto* fb = reinterpret_cast<FatBinary*>(handle);
  if (!r.fatbins.count(fb) || !hostFun || !info || info->abiVersion != VEK_ABI_VERSION || !info->invoke ||
      !info->runRange || (!info->runBlock && !info->fiberReason)) {
    fprintf(stderr, "vek: __vekRegisterFunction(%s): bad fat binary handle or kernel info; ignored\n",
            name ? name : "?");
    return;
  }
  auto k = std::make_shared<Kernel>();
  k->name = name ? name : "?";
  k->info = info;
  k->archs = fb->archs;
  // The fat binary's list first: a failure in between leaves nothing that
  // its unregistration would miss.
  fb->functions.push_back(hostFun);
  std::shared_ptr<Kernel>& slot = r.kernels[hostFun];
  if (slot) r.retired.push_back(std::move(slot));
  slot = std::move(k);
}

void registerVar(void** handle, void* hostVar, const char* name, size_t size) {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mu);
  auto* fb = reinterpret_cast<FatBinary*>(handle);
  if (!r.fatbins.count(fb) || !hostVar) {
    fprintf(stderr, "vek: __vekRegisterVar(%s): bad fat binary handle or address; ignored\n",
            name ? name : "?");
    return;
  }
  const auto a = reinterpret_cast<uintptr_t>(hostVar);
  fb->vars.push_back(a);
  // A second registration of an address replaces the first.
  registeredVars().removeGlobal(hostVar);
  registeredVars().addGlobal(hostVar, size);
}

void unregisterFatBinary(void** handle) {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mu);
  auto* fb = reinterpret_cast<FatBinary*>(handle);
  if (!r.fatbins.erase(fb)) return;
  for (const void* f : fb->functions) {
    auto it = r.kernels.find(f);
    if (it == r.kernels.end()) continue;
    try {
      r.retired.push_back(std::move(it->second));
    } catch (const std::bad_alloc&) {
      // Without room to keep it, a launch still queued at exit may find it gone.
    }
    r.kernels.erase(it);
  }
  for (uintptr_t v : fb->vars) registeredVars().removeGlobal(reinterpret_cast<void*>(v));
  delete fb;
}

std::shared_ptr<Kernel> findRegisteredKernel(const void* hostFun) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> lock(r.mu);
  auto it = r.kernels.find(hostFun);
  return it == r.kernels.end() ? nullptr : it->second;
}

}  // namespace vekemu
