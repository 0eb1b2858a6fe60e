// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Companion of Unit_vekModuleLoad_MultProcess_MultGPU: loads and unloads code
// object modules in a process of its own and looks up their kernels and
// globals. The only argument selects the scenario:
//
//   1  load vcpy_kernel.code, look up hello_world, launch it with a kernel
//      parameter array, check the copied array, unload;
//   2  load and unload vcpy_kernel.code and managed_kernel.code many times,
//      launching from every instance (each load must be a fresh instance);
//      afterwards the module and function handles of the unloaded modules
//      must be refused;
//   3  three modules at once (vcpy_kernel.code and two instances of
//      managed_kernel.code): names a module does not hold are refused, and the
//      two instances of one file keep globals of their own.
//
// The code object files are taken from this executable's own folder. Exit
// status (0 is never used, so a program that merely returns cannot pass):
//   1  the scenario passed
//   2  usage error: missing, extra or unknown argument
//   3  a runtime call that must succeed failed
//   4  a kernel or global read back a wrong value
//   5  a handle of an unloaded module was accepted
//   6  a kernel or global name that the module does not hold was found
//   7  this executable's folder cannot be determined
// Every failure is described on standard error.

#include <limits.h>
#include <unistd.h>
#include <vek/vek_runtime.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum Status {
  kPassed = 1,
  kUsage = 2,
  kRuntimeError = 3,
  kWrongResult = 4,
  kStaleHandleAccepted = 5,
  kUnknownNameAccepted = 6,
  kNoExeFolder = 7,
};

constexpr int kLen = 64;
constexpr int kReloads = 32;

int gScenario = 0;

// Returns from the calling scenario with kRuntimeError when `call` fails.
#define MUST(call)                                                                                    \
  do {                                                                                                \
    vekError_t err_ = (call);                                                                         \
    if (err_ != vekSuccess) {                                                                         \
      fprintf(stderr, "scenario %d: %s failed: %s (%d)\n", gScenario, #call, vekGetErrorString(err_), \
              static_cast<int>(err_));                                                                \
      return kRuntimeError;                                                                           \
    }                                                                                                 \
  } while (0)

// Returns from the calling scenario with `status` when `call` succeeds.
#define MUST_FAIL(call, status)                                                             \
  do {                                                                                      \
    if ((call) == vekSuccess) {                                                             \
      fprintf(stderr, "scenario %d: %s succeeded but must be refused\n", gScenario, #call); \
      return status;                                                                        \
    }                                                                                       \
  } while (0)

std::string gFolder;

std::string codeObjPath(const char* name) {
  return gFolder + "/" + name;
}

bool findExeFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  std::string path(buf);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  gFolder = path.substr(0, slash);
  return true;
}

// Launches hello_world of `module` on kLen work-items and checks the copy.
int runCopyKernel(vekModule_t module) {
  vekFunction_t function;
  MUST(vekModuleGetFunction(&function, module, "hello_world"));
  float A[kLen], B[kLen];
  for (int i = 0; i < kLen; ++i) {
    A[i] = 0.5f * i + 1.0f;
    B[i] = 0.0f;
  }
  float *Ad = nullptr, *Bd = nullptr;
  MUST(vekMalloc(&Ad, sizeof(A)));
  MUST(vekMalloc(&Bd, sizeof(B)));
  MUST(vekMemcpy(Ad, A, sizeof(A), vekMemcpyHostToDevice));
  MUST(vekMemset(Bd, 0, sizeof(B)));
  void* params[] = {&Ad, &Bd};
  MUST(vekModuleLaunchKernel(function, 1, 1, 1, kLen, 1, 1, 0, nullptr, params, nullptr));
  MUST(vekDeviceSynchronize());
  MUST(vekMemcpy(B, Bd, sizeof(B), vekMemcpyDeviceToHost));
  MUST(vekFree(Ad));
  MUST(vekFree(Bd));
  for (int i = 0; i < kLen; ++i) {
    if (!(A[i] == B[i])) {
      fprintf(stderr, "scenario %d: hello_world copied %g to element %d, expected %g\n", gScenario, B[i], i,
              A[i]);
      return kWrongResult;
    }
  }
  return kPassed;
}

// Reads the 4-byte global x of a managed_kernel.code instance.
int readX(vekModule_t module, int* value) {
  vekDeviceptr_t x = nullptr;
  size_t xSize = 0;
  MUST(vekModuleGetGlobal(&x, &xSize, module, "x"));
  if (xSize != sizeof(*value)) {
    fprintf(stderr, "scenario %d: global x has %zu bytes, expected %zu\n", gScenario, xSize, sizeof(*value));
    return kWrongResult;
  }
  MUST(vekMemcpyDtoH(value, x, xSize));
  return kPassed;
}

// Launches GPU_func once and requires x to read `expected` afterwards.
int runIncrement(vekModule_t module, int expected) {
  vekFunction_t function;
  MUST(vekModuleGetFunction(&function, module, "GPU_func"));
  MUST(vekModuleLaunchKernel(function, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
  MUST(vekDeviceSynchronize());
  int value = 0;
  int status = readX(module, &value);
  if (status != kPassed) return status;
  if (value != expected) {
    fprintf(stderr, "scenario %d: x reads %d after one launch, expected %d\n", gScenario, value, expected);
    return kWrongResult;
  }
  return kPassed;
}

int scenarioLoadLaunchUnload() {
  vekModule_t module;
  MUST(vekModuleLoad(&module, codeObjPath("vcpy_kernel.code").c_str()));
  int status = runCopyKernel(module);
  if (status != kPassed) return status;
  MUST(vekModuleUnload(module));
  return kPassed;
}

int scenarioReloadAndStaleHandles() {
  vekModule_t copyModule = nullptr, managedModule = nullptr;
  vekFunction_t copyFunction = nullptr;
  for (int round = 0; round < kReloads; ++round) {
    MUST(vekModuleLoad(&copyModule, codeObjPath("vcpy_kernel.code").c_str()));
    MUST(vekModuleLoad(&managedModule, codeObjPath("managed_kernel.code").c_str()));
    int status = runCopyKernel(copyModule);
    if (status != kPassed) return status;
    // A fresh instance starts at 10 whatever earlier rounds did.
    status = runIncrement(managedModule, 11);
    if (status != kPassed) return status;
    MUST(vekModuleGetFunction(&copyFunction, copyModule, "hello_world"));
    MUST(vekModuleUnload(managedModule));
    MUST(vekModuleUnload(copyModule));
  }

  // The last round's handles now name unloaded modules.
  vekFunction_t function = nullptr;
  vekDeviceptr_t global = nullptr;
  size_t bytes = 0;
  MUST_FAIL(vekModuleGetFunction(&function, copyModule, "hello_world"), kStaleHandleAccepted);
  MUST_FAIL(vekModuleGetGlobal(&global, &bytes, managedModule, "x"), kStaleHandleAccepted);
  MUST_FAIL(vekModuleLaunchKernel(copyFunction, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr),
            kStaleHandleAccepted);
  MUST_FAIL(vekModuleUnload(copyModule), kStaleHandleAccepted);
  MUST(vekDeviceSynchronize());
  return kPassed;
}

int scenarioModulesSideBySide() {
  vekModule_t copyModule, first, second;
  MUST(vekModuleLoad(&copyModule, codeObjPath("vcpy_kernel.code").c_str()));
  MUST(vekModuleLoad(&first, codeObjPath("managed_kernel.code").c_str()));
  MUST(vekModuleLoad(&second, codeObjPath("managed_kernel.code").c_str()));

  // Lookups are per module: another module's kernel is as unknown as a name
  // that no module holds.
  vekFunction_t function = nullptr;
  vekDeviceptr_t global = nullptr;
  size_t bytes = 0;
  MUST_FAIL(vekModuleGetFunction(&function, copyModule, "no_such_kernel"), kUnknownNameAccepted);
  MUST_FAIL(vekModuleGetFunction(&function, first, "hello_world"), kUnknownNameAccepted);
  MUST_FAIL(vekModuleGetFunction(&function, copyModule, "GPU_func"), kUnknownNameAccepted);
  MUST_FAIL(vekModuleGetGlobal(&global, &bytes, first, "no_such_global"), kUnknownNameAccepted);
  MUST_FAIL(vekModuleGetGlobal(&global, &bytes, copyModule, "x"), kUnknownNameAccepted);

  // Two instances of one file: a launch in one leaves the other's x alone.
  int status = runIncrement(first, 11);
  if (status != kPassed) return status;
  int untouched = 0;
  status = readX(second, &untouched);
  if (status != kPassed) return status;
  if (untouched != 10) {
    fprintf(stderr, "scenario %d: x of the second instance reads %d, expected 10\n", gScenario, untouched);
    return kWrongResult;
  }
  status = runIncrement(second, 11);
  if (status != kPassed) return status;
  status = runCopyKernel(copyModule);
  if (status != kPassed) return status;

  MUST(vekModuleUnload(second));
  MUST(vekModuleUnload(first));
  MUST(vekModuleUnload(copyModule));
  return kPassed;
}

}  // namespace

int main(int argc, char** argv) {
  const char* arg = argc == 2 ? argv[1] : "";
  if (strcmp(arg, "1") == 0) {
    gScenario = 1;
  } else if (strcmp(arg, "2") == 0) {
    gScenario = 2;
  } else if (strcmp(arg, "3") == 0) {
    gScenario = 3;
  } else {
    fprintf(stderr,
            "usage: %s 1|2|3\n"
            "  1  load, look up, launch and unload one module\n"
            "  2  repeated load and unload; handles of unloaded modules refused\n"
            "  3  modules side by side; unknown names refused\n",
            argc > 0 ? argv[0] : "testvekModuleLoadUnloadFunc_exe");
    return kUsage;
  }
  if (!findExeFolder()) {
    fprintf(stderr, "scenario %d: cannot read /proc/self/exe to find the code object files\n", gScenario);
    return kNoExeFolder;
  }
  switch (gScenario) {
    case 1:
      return scenarioLoadLaunchUnload();
    case 2:
      return scenarioReloadAndStaleHandles();
    default:
      return scenarioModulesSideBySide();
  }
}
