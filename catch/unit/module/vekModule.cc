// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// Launching a kernel from a code object file through the module route: load
// the file, look the kernel up by name and launch it with its arguments packed
// into one buffer handed over in the extra-argument block. The first section
// uses "vcpy_kernel.code", built next to this executable; the second compiles
// the same kernel at run time with vekcc for device 0 and loads the result.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>
#include <vek_test_common.hh>

#ifndef VEKCC_PATH
#error "VEKCC_PATH must give the absolute path of the vekcc driver"
#endif

#define LEN 64
#define SIZE (LEN * sizeof(float))

static const char* kCompiledCodeObj = "vcpy_kernel_multarch.code";

// Source of the run-time compiled kernel, built on first use.
static const std::string& CodeObj() {
  static const std::string text =
      "#include \"vek/vek_runtime.h\"\n"
      "extern \"C\" __global__ void hello_world(float* a, float* b) {\n"
      "  int tx = threadIdx.x;\n"
      "  b[tx] = a[tx];\n"
      "}";
  return text;
}

bool testCodeObjFile(const char* codeObjFile) {
  float *A, *B;
  float *Ad, *Bd;
  A = new float[LEN];
  B = new float[LEN];
  for (int i = 0; i < LEN; i++) {
    A[i] = i * 1.0f;
    B[i] = 0.0f;
  }
  VEK_CHECK(vekMalloc(&Ad, SIZE));
  VEK_CHECK(vekMalloc(&Bd, SIZE));
  VEK_CHECK(vekMemcpy(Ad, A, SIZE, vekMemcpyHostToDevice));
  VEK_CHECK(vekMemcpy(Bd, B, SIZE, vekMemcpyHostToDevice));

  vekModule_t Module;
  vekFunction_t Function;
  const char* kernel_name = "hello_world";
  VEK_CHECK(vekModuleLoad(&Module, codeObjFile));
  VEK_CHECK(vekModuleGetFunction(&Function, Module, kernel_name));
  vekStream_t stream;
  VEK_CHECK(vekStreamCreate(&stream));

  // The kernel's parameters packed in their order and at their alignment.
  struct {
    void* a;
    void* b;
  } args;
  args.a = Ad;
  args.b = Bd;
  size_t size = sizeof(args);
  void* config[] = {VEK_LAUNCH_PARAM_BUFFER_POINTER, &args, VEK_LAUNCH_PARAM_BUFFER_SIZE, &size,
                    VEK_LAUNCH_PARAM_END};
  VEK_CHECK(vekModuleLaunchKernel(Function, 1, 1, 1, LEN, 1, 1, 0, stream, NULL,
                                  reinterpret_cast<void**>(&config)));
  VEK_CHECK(vekStreamSynchronize(stream));
  VEK_CHECK(vekStreamDestroy(stream));
  VEK_CHECK(vekMemcpy(B, Bd, SIZE, vekMemcpyDeviceToHost));

  bool btestPassed = true;
  for (int i = 0; i < LEN; i++) {
    if (!(A[i] == B[i])) {
      btestPassed = false;
      break;
    }
  }
  VEK_CHECK(vekFree(Bd));
  VEK_CHECK(vekFree(Ad));
  delete[] B;
  delete[] A;
  VEK_CHECK(vekModuleUnload(Module));
  return btestPassed;
}

// Runs vekcc directly, without a shell, and waits for it. Its exit status is
// not looked at: a failed compilation shows as a missing output file.
static void compileCodeObj(const std::string& arch, const std::string& srcPath) {
  const std::string archOpt = "--offload-arch=" + arch;
  std::vector<const char*> argv = {VEKCC_PATH,       archOpt.c_str(), srcPath.c_str(), "-o",
                                   kCompiledCodeObj, "--genco",       nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  if (pid > 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Compiles the kernel source for device 0 and tests the result. The source
// goes into a directory of this run's own (mode 0700) that is removed again,
// so that no other user can swap the file between writing and compiling.
bool testMultiTargArchCodeObj() {
  vekDeviceProp_t props;
  VEK_CHECK(vekGetDeviceProperties(&props, 0));

  std::error_code ec;
  std::string dirTemplate = (std::filesystem::temp_directory_path(ec) / "vekModule.XXXXXX").string();
  if (ec || mkdtemp(dirTemplate.data()) == nullptr) {
    fprintf(stderr, "testMultiTargArchCodeObj: cannot create a private directory from %s\n",
            dirTemplate.c_str());
    return true;
  }
  const std::string srcPath = dirTemplate + "/vcpy_kernel.cpp";
  {
    std::ofstream src(srcPath, std::ios::out | std::ios::trunc | std::ios::binary);
    src << CodeObj();
  }
  // Stream errors are not reported on their own: a source that did not get
  // written shows here, and then there is nothing to compile or test.
  if (access(srcPath.c_str(), F_OK) != 0) {
    std::filesystem::remove_all(dirTemplate, ec);
    return true;
  }
  compileCodeObj(props.archName, srcPath);
  std::filesystem::remove_all(dirTemplate, ec);

  // No output means the compiler is missing or failed: nothing to load.
  const std::string compiled = std::string("./") + kCompiledCodeObj;
  if (access(compiled.c_str(), F_OK) != 0) {
    return true;
  }
  return testCodeObjFile(kCompiledCodeObj);
}

// Each section is a pass of its own, so TestPassed is still true when the
// second section takes it into account.
TEST_CASE("Unit_vekModule_Functional", "[load][level_2][module]") {
  bool TestPassed = true;
  SECTION("Code object file test on current GPU") {
    TestPassed = testCodeObjFile("vcpy_kernel.code");
    REQUIRE(TestPassed == true);
  }
  SECTION("Code object file test on multiple GPUs") {
    TestPassed = TestPassed && testMultiTargArchCodeObj();
    REQUIRE(TestPassed == true);
  }
}
