// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Modules: loading, fresh instances, globals, functions, module launches and
// handles after unload.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

// The directory macro has to expand to a string literal, since it is joined to the file name by
// literal concatenation.
const std::string kModule = VEK_RT_CODE_DIR "/rt_module.code";
const std::string kOtherArch = VEK_RT_CODE_DIR "/rt_module_vxe110.code";
const std::string kBulk = VEK_RT_CODE_DIR "/rt_module_bulk.code";

// Reads the module's counter from device memory by name. The copy goes by address, so it doesn't
// need the module's device to be current, which the test that loads on device 1 relies on.
int readCounter(vekModule_t m) {
  vekDeviceptr_t p = nullptr;
  size_t size = 0;
  REQUIRE(vekModuleGetGlobal(&p, &size, m, "counter") == vekSuccess);
  REQUIRE(size == sizeof(int));
  int v = -1;
  REQUIRE(vekMemcpyDtoH(&v, p, size) == vekSuccess);
  return v;
}

void bump(vekModule_t m) {
  vekFunction_t f;
  REQUIRE(vekModuleGetFunction(&f, m, "bump") == vekSuccess);
  // A single work-item runs because the kernel's counter += 1 is not atomic; one call of this
  // helper then adds exactly one.
  REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekSuccess);
  REQUIRE(vekDeviceSynchronize() == vekSuccess);
}

}  // namespace

TEST_CASE("Every load is a fresh instance with fresh globals", "[module]") {
  vekModule_t a, b;
  VEK_REQUIRE(vekModuleLoad(&a, kModule.c_str()));
  VEK_REQUIRE(vekModuleLoad(&b, kModule.c_str()));
  CHECK(readCounter(a) == 10);
  bump(a);
  bump(a);
  CHECK(readCounter(a) == 12);
  // a went from 10 to 12 while b, loaded from the same file, still reads 10, so the two loads
  // share no storage.
  CHECK(readCounter(b) == 10);
  bump(b);
  CHECK(readCounter(b) == 11);
  VEK_REQUIRE(vekModuleUnload(a));
  VEK_REQUIRE(vekModuleUnload(b));
  // Loaded after both others are gone, c has to start from 10 again: 11 after one bump shows that
  // no earlier value survived.
  vekModule_t c;
  VEK_REQUIRE(vekModuleLoad(&c, kModule.c_str()));
  bump(c);
  CHECK(readCounter(c) == 11);
  VEK_REQUIRE(vekModuleUnload(c));
}

TEST_CASE("Module globals are bounds-checked device memory while loaded", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekDeviceptr_t p = nullptr;
  size_t size = 0;
  VEK_REQUIRE(vekModuleGetGlobal(&p, &size, m, "table"));
  CHECK(size == 4 * sizeof(double));
  double h[5] = {};
  VEK_REQUIRE(vekMemcpyDtoH(h, p, size));
  CHECK(h[3] == 4.5);
  // h has room for 40 bytes, so the 33 asked for overrun the 32-byte global and not the host
  // array.
  CHECK(vekMemcpyDtoH(h, p, size + 1) == vekErrorInvalidValue);
  const double v = 9.25;
  VEK_REQUIRE(vekMemcpyHtoD(static_cast<char*>(p) + 8, &v, sizeof v));
  VEK_REQUIRE(vekMemcpyDtoH(h, p, size));
  CHECK(h[1] == 9.25);
  // The start address of a global passes the range checks of copies, but it isn't an allocation,
  // so vekFree refuses it.
  CHECK(vekFree(p) == vekErrorInvalidDevicePointer);
  CHECK(vekModuleGetGlobal(&p, &size, m, "nothing") == vekErrorNotFound);
  VEK_REQUIRE(vekModuleUnload(m));
  CHECK(vekMemcpyDtoH(h, p, sizeof(double)) == vekErrorInvalidDevicePointer);
}

TEST_CASE("Module launches take kernelParams or a packed extra block", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "mixed"));
  long long* d;
  VEK_REQUIRE(vekMalloc(&d, 3 * sizeof(long long)));
  char c = 'q';
  double x = 1.25;
  short s = -300;
  long long h[3] = {};

  SECTION("kernelParams") {
    // Each entry points to an argument's value, so the pointer argument is passed as the address
    // of d, not as d itself.
    void* params[] = {&c, &x, &s, &d};
    VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, params, nullptr));
  }
  SECTION("extra") {
    // char at 0, double at 8, short at 16, pointer at 24: 32 bytes.
    alignas(8) unsigned char buf[32] = {};
    std::memcpy(buf, &c, 1);
    std::memcpy(buf + 8, &x, 8);
    std::memcpy(buf + 16, &s, 2);
    std::memcpy(buf + 24, &d, 8);
    // The size travels as a pointer to a size_t, so it needs a variable that lives until the
    // launch call.
    size_t size = sizeof buf;
    void* extra[] = {VEK_LAUNCH_PARAM_BUFFER_POINTER, buf, VEK_LAUNCH_PARAM_BUFFER_SIZE, &size,
                     VEK_LAUNCH_PARAM_END};
    VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, extra));
  }
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekMemcpy(h, d, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[0] == 'q');
  // The kernel stores d * 4 as an integer; 1.25 * 4 is exactly 5, so the conversion drops nothing.
  CHECK(h[1] == 5);
  CHECK(h[2] == -300);
  VEK_REQUIRE(vekFree(d));
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("Bad extra blocks and missing arguments are refused", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "copy"));
  float* d;
  VEK_REQUIRE(vekMalloc(&d, 256));
  void* args[2] = {d, d};
  // The kernel takes two pointers of 8 bytes each: 16 is the smallest block that holds them and 15
  // is one byte short.
  size_t good = 16, small = 15;
  void* params[] = {&args[0], &args[1]};
  void* const kBuf = VEK_LAUNCH_PARAM_BUFFER_POINTER;
  void* const kSize = VEK_LAUNCH_PARAM_BUFFER_SIZE;
  void* const kEnd = VEK_LAUNCH_PARAM_END;
  enum Kind { SmallSize, UnknownMarker, NoSize, NoBuffer, NoEndIn32, Both, Neither };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case c = GENERATE(
      Case{"size below the argument block", SmallSize}, Case{"unknown marker", UnknownMarker},
      Case{"no size", NoSize}, Case{"no buffer", NoBuffer}, Case{"end marker as entry 33", NoEndIn32},
      Case{"both kernelParams and extra", Both}, Case{"neither kernelParams nor extra", Neither});
  INFO(c.name);
  std::vector<void*> extra;
  switch (c.kind) {
    case SmallSize:
      extra = {kBuf, args, kSize, &small, kEnd};
      break;
    case UnknownMarker:
      extra = {kBuf, args, reinterpret_cast<void*>(7), &good, kEnd};
      break;
    case NoSize:
      extra = {kBuf, args, kEnd};
      break;
    case NoBuffer:
      extra = {kSize, &good, kEnd};
      break;
    case NoEndIn32:
      extra = {kBuf, args};
      // Two entries plus 31 pairs make 64 pointers, or 32 marker and value pairs. The end marker
      // then opens the 33rd pair, though each pair before it is well formed.
      for (int i = 1; i < 32; ++i) extra.insert(extra.end(), {kSize, &good});
      extra.push_back(kEnd);
      break;
    case Both:
      extra = {kBuf, args, kSize, &good, kEnd};
      break;
    case Neither:
      break;
  }
  // An empty vector is passed as null, which gives Neither its meaning; params goes in for Both
  // alone.
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 64, 1, 1, 0, nullptr, c.kind == Both ? params : nullptr,
                              extra.empty() ? nullptr : extra.data()) == vekErrorInvalidValue);
  // The same block with the right size launches.
  std::vector<void*> ok = {kBuf, args, kSize, &good, kEnd};
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 64, 1, 1, 0, nullptr, nullptr, ok.data()));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekFree(d));
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("A kernel without arguments takes an extra block with only its end marker", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
  // bump takes no arguments, so a block with neither buffer nor size lacks nothing, unlike the
  // no-size and no-buffer rows above.
  void* extra[] = {VEK_LAUNCH_PARAM_END};
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, extra));
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(readCounter(m) == 11);
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("Names that a module lacks are not found", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  CHECK(vekModuleGetFunction(&f, m, "nothing") == vekErrorNotFound);
  // A null name is a bad argument, while a name the module doesn't have is a failed lookup, so the
  // errors differ.
  CHECK(vekModuleGetFunction(&f, m, nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("Module functions report attributes and run barriers", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "barrierReverse"));
  vekFuncAttributes a{};
  VEK_REQUIRE(vekModuleFuncGetAttributes(&a, f));
  CHECK(a.maxThreadsPerBlock == 1024);
  // The kernel's static shared array of 1024 ints gives 1024 * 4 = 4096 bytes. The figure belongs
  // to the kernel, not to a launch, so the 512 work-items used below don't change it.
  CHECK(a.sharedSizeBytes == 4096);
  std::vector<int> h(512);
  for (int i = 0; i < 512; ++i) h[i] = i;
  int* d;
  VEK_REQUIRE(vekMalloc(&d, 512 * sizeof(int)));
  VEK_REQUIRE(vekMemcpy(d, h.data(), 512 * sizeof(int), vekMemcpyHostToDevice));
  int n = 512;
  void* params[] = {&d, &n};
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 512, 1, 1, 0, nullptr, params, nullptr));
  // No synchronize comes between the launch and this copy: the synchronous copy itself has to wait
  // for the kernel.
  VEK_REQUIRE(vekMemcpy(h.data(), d, 512 * sizeof(int), vekMemcpyDeviceToHost));
  // After the barrier work-item t stores s[511 - t], which held 511 - t, so element 0 ends as 511.
  for (int i = 0; i < 512; ++i) REQUIRE(h[i] == 511 - i);
  VEK_REQUIRE(vekFree(d));
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("Handles of an unloaded module are refused", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
  VEK_REQUIRE(vekModuleUnload(m));
  CHECK(vekModuleUnload(m) == vekErrorInvalidHandle);
  CHECK(vekModuleGetFunction(&f, m, "bump") == vekErrorInvalidHandle);
  vekDeviceptr_t p;
  size_t size;
  CHECK(vekModuleGetGlobal(&p, &size, m, "counter") == vekErrorInvalidHandle);
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekErrorInvalidHandle);
  vekFuncAttributes a;
  CHECK(vekModuleFuncGetAttributes(&a, f) == vekErrorInvalidHandle);
  CHECK(vekModuleUnload(nullptr) == vekErrorInvalidHandle);
  // A handle of another kind is not a module.
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  CHECK(vekModuleUnload(reinterpret_cast<vekModule_t>(s)) == vekErrorInvalidHandle);
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("Loads that cannot succeed say why", "[module]") {
  vekModule_t m;
  CHECK(vekModuleLoad(&m, VEK_RT_CODE_DIR "/no-such-file.code") == vekErrorFileNotFound);
  CHECK(vekModuleLoad(&m, kOtherArch.c_str()) == vekErrorNoBinaryForGpu);
  CHECK(vekModuleLoad(&m, nullptr) == vekErrorInvalidValue);
  CHECK(vekModuleLoad(nullptr, kModule.c_str()) == vekErrorInvalidValue);
  const std::string junk = "this is not a code object";
  CHECK(vekModuleLoadData(&m, junk.data(), junk.size()) != vekSuccess);
}

TEST_CASE("A module loads from memory too", "[module]") {
  std::ifstream in(kModule, std::ios::binary);
  REQUIRE(in);
  // The extra parentheses around the first iterator make this an object definition; without them
  // it would declare a function.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoadData(&m, bytes.data(), bytes.size()));
  bump(m);
  CHECK(readCounter(m) == 11);
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("A module belongs to the device it was loaded on", "[module]") {
  vekModule_t m;
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekSetDevice(0));
  // The launch is refused since the function's module is on device 1 while device 0 is current.
  // The counter still at 11 below shows that the refused launch ran nothing.
  CHECK(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) == vekErrorInvalidContext);
  CHECK(readCounter(m) == 11);
  VEK_REQUIRE(vekModuleUnload(m));
}

TEST_CASE("Unloading a module lets its queued kernels finish first", "[module]") {
  const int rate = vektest::wallClockRate();
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "slowBump"));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreateWithFlags(&s, vekStreamNonBlocking));
  // slowBump waits clockRate ticks ms times; with a rate in kHz that is 1 ms each, about 200 ms in
  // total.
  int ms = 200;
  void* params[] = {const_cast<int*>(&rate), &ms};
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, s, params, nullptr));
  // If the kernel had already finished, the unload would have nothing to wait for and the check
  // after it would prove nothing.
  CHECK(vekStreamQuery(s) == vekErrorNotReady);
  VEK_REQUIRE(vekModuleUnload(m));
  // Asked before any synchronize, so success means that vekModuleUnload itself waited for the
  // kernel.
  CHECK(vekStreamQuery(s) == vekSuccess);
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("Each device loads its own instance inside a context of its own", "[module]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  for (int i = 0; i < n; ++i) {
    CAPTURE(i);
    vekDevice_t dev;
    VEK_REQUIRE(vekDeviceGet(&dev, i));
    vekCtx_t ctx;
    // The new context on device i becomes current, so the load, bump and read below happen there
    // without vekSetDevice.
    VEK_REQUIRE(vekCtxCreate(&ctx, 0, dev));
    vekModule_t m;
    VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
    bump(m);
    CHECK(readCounter(m) == 11);
    vekDeviceptr_t p;
    size_t size;
    VEK_REQUIRE(vekModuleGetGlobal(&p, &size, m, "counter"));
    CHECK(vekFree(p) == vekErrorInvalidDevicePointer);  // a global, not an allocation
    VEK_REQUIRE(vekModuleUnload(m));
    VEK_REQUIRE(vekCtxDestroy(ctx));
  }
  // Contexts were created and destroyed above, so device 0 is made current again for the tests
  // that follow.
  VEK_REQUIRE(vekSetDevice(0));
}

TEST_CASE("Unloading takes a module's globals out of the memory table while its kernels still run",
          "[module]") {
  // Whether a launch overlaps the unload depends on thread timing, hence the many rounds.
  for (int round = 0; round < 40; ++round) {
    INFO("round " << round);
    vekModule_t m;
    VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
    vekFunction_t f;
    VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
    vekDeviceptr_t counter;
    size_t size;
    VEK_REQUIRE(vekModuleGetGlobal(&counter, &size, m, "counter"));
    // Another thread keeps launching, so a launch may hold the kernel at
    // the moment of the unload and queue it right after.
    vekError_t last = vekSuccess;
    // While it runs, the launcher alone writes last, and this thread reads it after the join. The
    // loop ends at the first launch that fails, which the check below expects to be for the stale
    // handle.
    std::thread launcher([&] {
      while ((last = vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr)) ==
             vekSuccess) {
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    VEK_REQUIRE(vekModuleUnload(m));
    launcher.join();
    CHECK(last == vekErrorInvalidHandle);
    // The accepted launches still have to finish without an error, though their module is gone.
    VEK_REQUIRE(vekDeviceSynchronize());
    int v = 0;
    REQUIRE(vekMemcpyDtoH(&v, counter, sizeof v) == vekErrorInvalidDevicePointer);
  }
}

// Without the wait the unload unmaps the global under the copy, which
// then faults in host code.
TEST_CASE("An unload while another thread copies into a module global waits for the copy or fails it cleanly",
          "[module][threads]") {
  struct Case {
    const char* direction;
    bool toDevice;
  };
  const Case c = GENERATE(Case{"host to global", true}, Case{"global to host", false});
  CAPTURE(c.direction);
  for (int round = 1; round <= 6; ++round) {
    CAPTURE(round);
    vekModule_t m;
    VEK_REQUIRE(vekModuleLoad(&m, kBulk.c_str()));
    vekDeviceptr_t g = nullptr;
    size_t bytes = 0;
    VEK_REQUIRE(vekModuleGetGlobal(&g, &bytes, m, "bulk"));
    REQUIRE(bytes == size_t(16) << 20);
    VEK_REQUIRE(vekMemset(g, round, bytes));
    std::vector<unsigned char> host(bytes, static_cast<unsigned char>(round));
    std::atomic<bool> copying{false};
    std::vector<vekError_t> results;
    bool wholeCopies = true;
    std::thread copier([&] {
      for (int i = 0; i < 40; ++i) {
        copying.store(true);
        const vekError_t e = c.toDevice ? vekMemcpy(g, host.data(), bytes, vekMemcpyHostToDevice)
                                        : vekMemcpy(host.data(), g, bytes, vekMemcpyDeviceToHost);
        // Just the copies out of the global are compared, since the global can't be read back any
        // more after the unload.
        if (e == vekSuccess && !c.toDevice)
          wholeCopies = wholeCopies && host[0] == round && host[bytes - 1] == round;
        results.push_back(e);
      }
    });
    while (!copying.load()) std::this_thread::yield();
    // Called once the first copy is about to start, so the unload can arrive before, during or
    // between copies.
    VEK_REQUIRE(vekModuleUnload(m));
    copier.join();
    CHECK(wholeCopies);
    // Each copy ran whole before the global went, or was refused after.
    bool gone = false;
    // No module is loaded while the copier runs, so the global's address stays unknown once it is
    // refused; a success after that would mean a copy used unloaded memory.
    for (vekError_t e : results) {
      CHECK((e == vekSuccess || e == vekErrorInvalidDevicePointer));
      if (gone) CHECK(e == vekErrorInvalidDevicePointer);
      gone = gone || e != vekSuccess;
    }
  }
}
