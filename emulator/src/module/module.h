// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Modules: code object files loaded on a device. Every load is a fresh
// instance of the image with fresh globals; the globals are entries of the
// device's memory table while the module is loaded.
#ifndef VEK_EMU_SRC_MODULE_MODULE_H
#define VEK_EMU_SRC_MODULE_MODULE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "codefile.h"
#include "core/handles.h"
#include "module/kernel.h"
#include "vek/vek_runtime.h"

namespace vekemu {

struct LoadedImage;

struct Module {
  int device = -1;
  std::shared_ptr<LoadedImage> image;
  std::map<std::string, uint64_t> functions;                // name -> function handle
  std::map<std::string, std::pair<void*, size_t>> globals;  // name -> address, size
};

HandleTable<Module>& moduleTable();
HandleTable<Kernel>& functionTable();

// Where a code object's bytes came from: the file's name for the debug log
// (empty for images from memory) and, for a file, its stamp as read and
// when the read began (verified_files.h).
struct ModuleSource {
  std::string name;
  const codeobj::FileStamp* stamp = nullptr;
  int64_t readStartNs = 0;
};

// Loads a code object for device `d`, a fresh instance each time.
vekError_t loadModule(const uint8_t* data, size_t size, const ModuleSource& source, Device* d,
                      uint64_t* handle, std::string* why);
vekError_t unloadModule(uint64_t handle, std::string* why);
// Unloads every module of a device (device reset): their handles and those
// of their functions are refused from then on.
void unloadModulesOf(const Device& d);
// Takes a module out of use: its functions' handles, its globals' entries in
// the memory table, and its hold on the image once queued work is done.
void releaseModule(Module& m);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_MODULE_MODULE_H
