// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Runtime calls whose allocations fail return vekErrorOutOfMemory (another
// exception: an error code as well) and leave the runtime usable. This
// program replaces operator new so that any one allocation of the calling
// thread can be made to fail.
#include <catch2/catch_test_macros.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels.h"
#include "test_util.h"

namespace {

// Replaces the global operator new so that a thread-local countdown can make one chosen allocation
// of the calling thread throw. The main sweep runs each entry of calls() with the failure at
// allocation 0, 1, 2 and so on, until a run finishes before the countdown does, and synchronizes
// after each run to show the runtime still works. arm() goes right before the call under test and
// disarm() right after it, since everything allocated between them on this thread counts. The
// later tests provoke real exhaustion instead: one by filling up the live allocations, one by
// asking for huge stacks in a child process.
thread_local long tFailIn = -1;  // allocations to let pass before one fails; -1: none
// Set when the injected failure is thrown and kept until the next arm(), so a failure the runtime
// caught and absorbed is still seen.
thread_local bool tFired = false;
thread_local bool tThrowOther = false;

// The counter drops once per allocation while it is not negative. With tFailIn at 2, two
// allocations pass (2 to 1, 1 to 0), the third throws and leaves -1, so exactly one failure is
// injected per arm() and the runtime's error handling can allocate again.
void* allocate(size_t n, size_t align) {
  if (tFailIn >= 0 && tFailIn-- == 0) {
    tFired = true;
    if (tThrowOther) throw std::runtime_error("injected failure");
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for a real failure below.
  if (n == 0) n = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100 bytes
  // at alignment 64 become 128. An alignment of 0 stands for the plain forms of new.
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void arm(long k, bool other = false) {
  tFired = false;
  tThrowOther = other;
  tFailIn = k;
}

// Must come before any assertion macro, because the test framework's own allocations would
// otherwise be counted and could be the ones to fail.
bool disarm() {
  tFailIn = -1;
  tThrowOther = false;
  return tFired;
}

const std::string kModule = VEK_RT_CODE_DIR "/rt_module.code";

// Built and destroyed with the countdown off, so its own allocations do not count. One fixture
// serves a whole sweep, which means that state damaged by one failed call would show up in the
// calls after it.
struct Fixture {
  vekStream_t stream = nullptr;
  vekEvent_t event = nullptr, stop = nullptr;
  char* dev = nullptr;
  long long* out = nullptr;
  vekModule_t module = nullptr;
  // Same 64 bytes as dev, which keeps the copies in both directions within bounds.
  std::vector<char> host = std::vector<char>(64, 1);
  int rate = vektest::wallClockRate();
  Fixture() {
    VEK_REQUIRE(vekStreamCreate(&stream));
    VEK_REQUIRE(vekEventCreate(&event));
    VEK_REQUIRE(vekEventCreate(&stop));
    VEK_REQUIRE(vekMalloc(&dev, 64));
    VEK_REQUIRE(vekMalloc(&out, 3 * sizeof(long long)));
    VEK_REQUIRE(vekModuleLoad(&module, kModule.c_str()));
  }
  ~Fixture() {
    vekModuleUnload(module);
    vekFree(dev);
    vekFree(out);
    vekEventDestroy(event);
    vekEventDestroy(stop);
    vekStreamDestroy(stream);
  }
};

// run executes while the countdown is armed, so whatever it does on this thread counts towards k.
// after executes once it is disarmed and gets the error that run returned.
struct Call {
  const char* name;
  std::function<vekError_t(Fixture&)> run;
  // Undoes a successful run and checks that nothing hangs afterwards.
  std::function<void(Fixture&, vekError_t)> after;
};

// Runs after failed calls as well, hence the ignored error. Work left half queued by a failure
// would make one of these waits hang or return an error.
void syncAll(Fixture& f, vekError_t) {
  VEK_REQUIRE(vekStreamSynchronize(f.stream));
  VEK_REQUIRE(vekEventSynchronize(f.event));
  VEK_REQUIRE(vekEventSynchronize(f.stop));
  VEK_REQUIRE(vekDeviceSynchronize());
}

std::vector<Call> calls() {
  return {
      {"vekMalloc",
       [](Fixture&) {
         static void* p;
         p = nullptr;
         const vekError_t e = vekMalloc(&p, 1000);
         if (e == vekSuccess) vekFree(p);
         return e;
       },
       syncAll},
      {"vekStreamCreate",
       [](Fixture&) {
         vekStream_t s;
         const vekError_t e = vekStreamCreate(&s);
         if (e == vekSuccess) vekStreamDestroy(s);
         return e;
       },
       syncAll},
      {"vekEventCreate",
       [](Fixture&) {
         vekEvent_t ev;
         const vekError_t e = vekEventCreate(&ev);
         if (e == vekSuccess) vekEventDestroy(ev);
         return e;
       },
       syncAll},
      {"vekEventRecord", [](Fixture& f) { return vekEventRecord(f.event, f.stream); }, syncAll},
      {"vekEventRecord on the null stream", [](Fixture& f) { return vekEventRecord(f.event, nullptr); },
       syncAll},
      {"vekStreamWaitEvent on a pending event",
       [](Fixture& f) {
         // The record is pending while the wait is queued: the sleeping
         // kernel's launch and the record come first, unarmed.
         const long armed = tFailIn;
         // Saves the countdown and switches it off for the setup, then puts it back, so that
         // allocation 0 is the first one made by vekStreamWaitEvent itself. Writing the counter
         // directly leaves tFired and tThrowOther as arm() set them.
         tFailIn = -1;
         VEK_REQUIRE(vekLaunchKernelGGL(sleepKernel, dim3(1), dim3(1), 0, nullptr, f.rate, 2));
         // Recorded on the null stream behind the sleeping kernel, while the wait below goes to
         // f.stream, so the wait concerns work of another stream.
         VEK_REQUIRE(vekEventRecord(f.event, nullptr));
         tFailIn = armed;
         return vekStreamWaitEvent(f.stream, f.event, 0);
       },
       syncAll},
      {"vekMemcpyAsync host to device",
       [](Fixture& f) { return vekMemcpyAsync(f.dev, f.host.data(), 64, vekMemcpyHostToDevice, f.stream); },
       syncAll},
      {"vekMemcpy device to host",
       [](Fixture& f) { return vekMemcpy(f.host.data(), f.dev, 64, vekMemcpyDeviceToHost); }, syncAll},
      {"vekMemsetAsync", [](Fixture& f) { return vekMemsetAsync(f.dev, 0, 64, nullptr); }, syncAll},
      {"vekMemcpyPeerAsync", [](Fixture& f) { return vekMemcpyPeerAsync(f.dev, 0, f.dev, 0, 64, f.stream); },
       syncAll},
      {"vekLaunchHostFunc",
       [](Fixture& f) {
         return vekLaunchHostFunc(
             f.stream, [](void*) {}, nullptr);
       },
       syncAll},
      {"vekStreamAddCallback",
       [](Fixture& f) {
         return vekStreamAddCallback(
             f.stream, [](vekStream_t, vekError_t, void*) {}, nullptr, 0);
       },
       syncAll},
      {"vekLaunchKernel",
       [](Fixture& f) {
         return vekLaunchKernelGGL(mixedArgs, dim3(1), dim3(1), 0, f.stream, 'a', 2.5, short(3), f.out);
       },
       syncAll},
      {"vekExtLaunchKernel with events",
       [](Fixture& f) {
         // Both events passed here are among those syncAll waits for.
         return vekExtLaunchKernelGGL(emptyKernel, dim3(2), dim3(2), 0, nullptr, f.event, f.stop, 0);
       },
       syncAll},
      {"vekModuleLoad",
       [](Fixture&) {
         vekModule_t m;
         const vekError_t e = vekModuleLoad(&m, kModule.c_str());
         if (e == vekSuccess) vekModuleUnload(m);
         return e;
       },
       syncAll},
      {"vekModuleGetFunction + vekModuleLaunchKernel",
       [](Fixture& f) {
         vekFunction_t fn;
         const vekError_t e = vekModuleGetFunction(&fn, f.module, "bump");
         // Both calls share one countdown: once k exceeds the allocations of the lookup, the
         // failure lands in the launch. When the lookup fails, fn has no value to launch with, so
         // the error is returned at once.
         if (e != vekSuccess) return e;
         return vekModuleLaunchKernel(fn, 1, 1, 1, 1, 1, 1, 0, f.stream, nullptr, nullptr);
       },
       syncAll},
      {"vekStreamSynchronize", [](Fixture& f) { return vekStreamSynchronize(f.stream); }, syncAll},
      {"vekDeviceSynchronize", [](Fixture&) { return vekDeviceSynchronize(); }, syncAll},
      {"vekGetDeviceProperties",
       [](Fixture&) {
         vekDeviceProp_t p;
         return vekGetDeviceProperties(&p, 0);
       },
       syncAll},
  };
}

}  // namespace

// These replacements apply to the whole program, test framework included; threads that never call
// arm() keep their counter at -1 and see ordinary allocation.
void* operator new(size_t n) {
  return allocate(n, 0);
}
void* operator new[](size_t n) {
  return allocate(n, 0);
}
void* operator new(size_t n, std::align_val_t a) {
  return allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a) {
  return allocate(n, static_cast<size_t>(a));
}
// Turns the injected exception, of either type, into a null result, since letting it leave a
// noexcept function would end the process. tFired is set all the same, so the sweep counts this as
// a failure.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
// Memory from allocate() comes from malloc or aligned_alloc, and free() releases both, so the
// delete forms below can ignore size and alignment.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}

TEST_CASE("Every allocation a runtime call makes may fail: the call returns vekErrorOutOfMemory",
          "[alloc-failure]") {
  Fixture f;
  for (const Call& c : calls()) {
    // A call that makes three allocations fires for k = 0, 1 and 2; at k = 3 it completes
    // untouched, which ends its sweep.
    for (long k = 0;; ++k) {
      // Built before arm(), because putting the message together may allocate.
      INFO(c.name << " with allocation " << k << " of the calling thread failing");
      arm(k);
      const vekError_t e = c.run(f);
      const bool fired = disarm();
      if (fired) {
        // The runtime may also get by without the allocation.
        CHECK((e == vekErrorOutOfMemory || e == vekSuccess));
      } else {
        CHECK(e == vekSuccess);
      }
      // Comes before the break so that the final, undisturbed run is synchronized too.
      c.after(f, e);
      if (!fired) break;
      // Ends the test instead of looping forever if a call keeps reaching the failing allocation
      // however large k gets.
      REQUIRE(k < 1000);
    }
  }
}

TEST_CASE("Exceptions other than allocation failures become vekErrorUnknown", "[alloc-failure]") {
  Fixture f;
  vekStream_t s;
  // Makes the very first allocation throw std::runtime_error in place of std::bad_alloc.
  arm(0, true);
  const vekError_t e = vekStreamCreate(&s);
  // Proves that the stream creation allocated on this thread; without that the checks below would
  // say nothing about exceptions.
  REQUIRE(disarm());
  CHECK(e == vekErrorUnknown);
  // The last error says so too, and the runtime works on.
  CHECK(vekGetLastError() == vekErrorUnknown);
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekStreamDestroy(s));
}

TEST_CASE("Registration entry points survive allocation failures", "[alloc-failure]") {
  const char* const archs[] = {"vxd120"};
  const __vekFatBinaryDesc desc = {VEK_FATBIN_MAGIC, VEK_ABI_VERSION, 1, 0, archs, "alloc_failure_test.cc"};
  for (long k = 0;; ++k) {
    INFO("allocation " << k << " fails");
    arm(k);
    void** h = __vekRegisterFatBinary(&desc);
    const bool fired = disarm();
    if (!fired) {
      REQUIRE(h != nullptr);
      __vekUnregisterFatBinary(h);
      break;
    }
    // A handle may come back even though an allocation failed; it is released so that the next
    // round starts without it.
    if (h) __vekUnregisterFatBinary(h);
    REQUIRE(k < 1000);
  }
  void** h = __vekRegisterFatBinary(&desc);
  REQUIRE(h != nullptr);
  static int var = 0;
  for (long k = 0;; ++k) {
    arm(k);
    // Gives no result to check, so the loop shows only that a failure does not escape or crash,
    // and that the handle can still be unregistered afterwards. The same variable is offered again
    // for each k until a registration runs through undisturbed.
    __vekRegisterVar(h, &var, "var", sizeof var, 0);
    if (!disarm()) break;
    REQUIRE(k < 1000);
  }
  __vekUnregisterFatBinary(h);
}

namespace {

bool oneOf(vekError_t e, std::initializer_list<vekError_t> allowed) {
  for (vekError_t a : allowed)
    if (e == a) return true;
  return false;
}

// Allocates until the runtime refuses (its mappings, not its memory, run out).
vekError_t fillToLimit(std::vector<void*>* live) {
  for (;;) {
    void* p = nullptr;
    const vekError_t e = vekMalloc(&p, 256);
    if (e != vekSuccess) return e;
    live->push_back(p);
    // Stops the test on a system where the limit is never reached.
    REQUIRE(live->size() < 1000000);
  }
}

}  // namespace

TEST_CASE("At the limit of live allocations, calls and launches fail with an error code", "[exhaustion]") {
#if defined(__SANITIZE_ADDRESS__)
  SKIP("AddressSanitizer's own allocator ends the process when the kernel's mappings run out");
#endif
  int* data;
  // Allocated before the limit is reached, as the launches below need a buffer when no new one can
  // be had.
  VEK_REQUIRE(vekMalloc(&data, 1024 * sizeof(int)));
  std::vector<void*> live;
  CHECK(fillToLimit(&live) == vekErrorOutOfMemory);
  CAPTURE(live.size());
  // Some room again, from none to a few threads' worth of stacks.
  for (size_t room : {0, 1, 2, 3, 4, 6, 8, 12, 16, 32, 64, 256}) {
    CAPTURE(room);
    // Fills up again what the previous round left free, so that room counts from the limit itself:
    // for room 8, exactly 8 allocations are then given back.
    CHECK(fillToLimit(&live) == vekErrorOutOfMemory);
    for (size_t i = 0; i < room && !live.empty(); ++i) {
      VEK_REQUIRE(vekFree(live.back()));
      live.pop_back();
    }
    vekStream_t s = nullptr;
    const vekError_t created = vekStreamCreate(&s);
    CHECK(oneOf(created, {vekSuccess, vekErrorOutOfMemory}));
    // Falls back to the null stream when no stream could be created, and the synchronization below
    // makes the same choice.
    vekError_t e =
        vekLaunchKernelGGL(reverseStatic, dim3(4), dim3(1024), 0, created == vekSuccess ? s : nullptr, data);
    CHECK(oneOf(e, {vekSuccess, vekErrorOutOfMemory}));
    // A launch may be accepted and fail only when it runs, so waiting may also report
    // vekErrorLaunchFailure, which the launch call itself may not.
    e = created == vekSuccess ? vekStreamSynchronize(s) : vekDeviceSynchronize();
    CHECK(oneOf(e, {vekSuccess, vekErrorOutOfMemory, vekErrorLaunchFailure}));
    if (created == vekSuccess) VEK_REQUIRE(vekStreamDestroy(s));
    e = vekLaunchKernelGGL(blockSum, dim3(8), dim3(256), 0, nullptr, reinterpret_cast<unsigned*>(data));
    CHECK(oneOf(e, {vekSuccess, vekErrorOutOfMemory}));
    CHECK(oneOf(vekDeviceSynchronize(), {vekSuccess, vekErrorOutOfMemory, vekErrorLaunchFailure}));
    vekEvent_t ev;
    e = vekEventCreate(&ev);
    CHECK(oneOf(e, {vekSuccess, vekErrorOutOfMemory}));
    if (e == vekSuccess) VEK_REQUIRE(vekEventDestroy(ev));
    int h[4];
    // Held to success in every round, even with no room: reading an existing allocation must not
    // depend on new ones.
    CHECK(vekMemcpy(h, data, sizeof h, vekMemcpyDeviceToHost) == vekSuccess);
  }
  for (void* p : live) VEK_REQUIRE(vekFree(p));
  // With the mappings back, the device works as before.
  std::vector<int> in(1024), out(1024);
  for (int i = 0; i < 1024; ++i) in[i] = i * 3;
  VEK_REQUIRE(vekMemcpy(data, in.data(), 1024 * sizeof(int), vekMemcpyHostToDevice));
  VEK_REQUIRE(vekLaunchKernelGGL(reverseStatic, dim3(1), dim3(1024), 0, nullptr, data));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekMemcpy(out.data(), data, 1024 * sizeof(int), vekMemcpyDeviceToHost));
  // A single block of 1024 reverses the whole array, so out[0] must be in[1023], which is 3069,
  // and out[1023] must be 0.
  for (int i = 0; i < 1024; ++i) CHECK(out[i] == in[1023 - i]);
  VEK_REQUIRE(vekFree(data));
}

// The child: launches that need a fiber for each of 1024 work-items on every
// thread, with the settings the parent gives.
TEST_CASE("stack child", "[.stack-child]") {
  unsigned* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * 1024 * sizeof(unsigned)));
  // The second round shows that a failed first launch still leaves a device that answers with an
  // error code.
  for (int round = 0; round < 2; ++round) {
    vekError_t e = vekLaunchKernelGGL(blockSum, dim3(64), dim3(1024), 0, nullptr, out);
    if (e == vekSuccess) e = vekDeviceSynchronize();
    // The parent test searches for these prefixes and reads the name up to the end of the line, so
    // the format must match on both sides.
    printf("launch=%s\n", vekGetErrorName(e));
  }
  vekError_t e = vekLaunchKernelGGL(emptyKernel, dim3(64), dim3(1), 0, nullptr);
  if (e == vekSuccess) e = vekDeviceSynchronize();
  printf("small=%s\n", vekGetErrorName(e));
  fflush(stdout);
}

TEST_CASE("VEK_EMU_STACK at its maximum on many threads fails launches with an error code", "[exhaustion]") {
  // Runs this same executable again with only the hidden test selected, in a process of its own
  // because the settings are passed through the environment.
  const vektest::ChildResult r =
      vektest::runChild({"/proc/self/exe", "[.stack-child]"},
                        {{"VEK_EMU_STACK", "1G"}, {"VEK_EMU_THREADS", "1024"}, {"VEK_EMU_FIBERS", "1"}});
  INFO(r.output);
  CHECK(r.status == 0);
  size_t launches = 0;
  for (size_t at = r.output.find("launch="); at != std::string::npos; at = r.output.find("launch=", at + 1)) {
    // 7 is the length of "launch=". For "launch=vekSuccess" at position 0 the newline is at 17,
    // leaving 17 - 0 - 7 = 10 characters for the name.
    const std::string name = r.output.substr(at + 7, r.output.find('\n', at) - at - 7);
    CAPTURE(name);
    CHECK((name == "vekSuccess" || name == "vekErrorLaunchFailure" || name == "vekErrorOutOfMemory"));
    ++launches;
  }
  // One line per round of the child; fewer would mean it stopped halfway. The small launch may end
  // with any result, as long as it is reported.
  CHECK(launches == 2);
  CHECK(r.output.find("small=") != std::string::npos);
  // A launch that ran out of stacks names the setting to turn down.
  if (r.output.find("launch=vekErrorLaunchFailure") != std::string::npos)
    CHECK(r.output.find("VEK_EMU_STACK=") != std::string::npos);
}
