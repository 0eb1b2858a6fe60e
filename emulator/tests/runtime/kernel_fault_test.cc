// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A faulting work-item ends its launch with an error; the process and the
// device go on. Run as a program of its own: before faults were caught, each
// of these cases ended the process.
#include <sys/mman.h>
#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fault_kernels.h"
#include "fault_signals.h"
#include "test_util.h"

namespace {

using vektest::StderrCapture;

// Launches kernels that fault in different ways and checks the error code, the one-line report on
// standard error and the state of the stream afterwards. launchAndSync does the launch on a stream
// of its own and returns an Outcome, and checkReported compares that with the expected code and
// report fragments. either picks the fragment that fits the build, since checked kernels and
// caught signals describe one fault in different words. Device memory is allocated before
// launchAndSync and freed after it. Faults outside kernels are tried in a child process, because
// they are meant to end it.
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Lines of standard error other than a sanitizer's notes ("==pid==...").
size_t lines(const std::string& s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size();) {
    size_t end = s.find('\n', at);
    // A last line without a newline still counts. For "a\n==1==x\nb" the result is 2: the middle
    // line is left out, and b ends at the end of the text.
    if (end == std::string::npos) end = s.size();
    if (s.compare(at, 2, "==") != 0) ++n;
    at = end + 1;
  }
  return n;
}

// What one launch left behind: the first synchronisation's result, the last error after it, a
// second synchronisation's result and the captured text.
struct Outcome {
  vekError_t sync = vekSuccess;
  vekError_t lastError = vekSuccess;
  vekError_t syncAgain = vekSuccess;
  std::string stderrText;
};

// Launches on a stream of its own and synchronises it, capturing what the
// runtime says; then checks that the device still runs work.
Outcome launchAndSync(const std::function<vekError_t(vekStream_t)>& launch) {
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  Outcome o;
  {
    // This object and the capture live only in this block, so both are gone before the follow-up
    // kernel runs.
    const vektest::RuntimeFaultSignals faultsToRuntime;
    StderrCapture cap;
    const vekError_t rc = launch(s);
    // The launch itself is expected to succeed. The fault comes to light here, when the stream is
    // waited for.
    o.sync = vekStreamSynchronize(s);
    // Read between the two synchronisations, so that it belongs to the first one's result.
    o.lastError = vekGetLastError();
    // Must succeed in the checks below: a failure is reported once and does not stick to the
    // stream.
    o.syncAgain = vekStreamSynchronize(s);
    o.stderrText = cap.text();
    REQUIRE(rc == vekSuccess);
  }
  // Runs on the same stream that has just failed, to show that it still takes and finishes work.
  VEK_REQUIRE(vekLaunchKernelGGL(emptyFaultKernel, dim3(8), dim3(64), 0, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
  return o;
}

// What the report says: the check's words when kernels are checked, else the signal's.
std::string either(const char* checked, const char* signal) {
  return deviceChecksCompiled() ? checked : signal;
}

// Asks for the error from both the synchronisation and the last error, success from the second
// synchronisation, and every fragment somewhere in the report.
void checkReported(const Outcome& o, vekError_t code, const std::vector<std::string>& parts) {
  INFO("standard error: " << o.stderrText);
  CHECK(o.sync == code);
  CHECK(o.lastError == code);
  CHECK(o.syncAgain == vekSuccess);
  // One launch gives one line, however many blocks and work-items it had.
  CHECK(lines(o.stderrText) == 1);
  for (const auto& p : parts) CHECK(contains(o.stderrText, p));
}

}  // namespace

TEST_CASE("A faulting work-item ends its launch with the error of its kind", "[fault]") {
  using Launch = vekError_t (*)(dim3, dim3, vekStream_t, int*);
  // A kernel to launch, the error it must end with, and the texts its report must contain.
  struct Case {
    const char* name;
    Launch launch;
    vekError_t code;
    std::vector<std::string> parts;
  };
  // The launches use 4 blocks of 8 work-items, and the first two numbers passed to each kernel
  // choose the block and work-item that fault. writeBadAddress with 1 and 3 must therefore be
  // reported as block (1,0,0) and work-item (3,0,0), which shows that the report names the culprit
  // and not just some work-item.
  const Case c = GENERATE(
      Case{"bad address",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             return vekLaunchKernelGGL(writeBadAddress, g, b, 0, s, 1, 3, m);
           },
           vekErrorIllegalAddress,
           {"writeBadAddress", "block (1,0,0)", "work-item (3,0,0)",
            either("illegal write of 4 bytes", "SIGSEGV"), either("address 0x10: ", "at address 0x10"),
            "not in or next to a device allocation", "vekErrorIllegalAddress"}},
      Case{"bad address between barriers",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             return vekLaunchKernelGGL(faultBetweenBarriers, g, b, 0, s, 2, 6, m);
           },
           vekErrorIllegalAddress,
           {"faultBetweenBarriers", "block (2,0,0)", "work-item (6,0,0)",
            either("illegal write of 4 bytes", "SIGSEGV")}},
      Case{"integer divide by zero",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             return vekLaunchKernelGGL(divideByZero, g, b, 0, s, 2, 5, 0, m);
           },
           vekErrorLaunchFailure,
           {"divideByZero", "block (2,0,0)", "work-item (5,0,0)",
            either("integer division by zero", "SIGFPE (integer divide by zero) at pc 0x"),
            "vekErrorLaunchFailure"}},
      Case{"trap",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             return vekLaunchKernelGGL(trapKernel, g, b, 0, s, 0, 7, m);
           },
           vekErrorLaunchFailure,
           {"trapKernel", "block (0,0,0)", "work-item (7,0,0)", either("trap (__builtin_trap)", "SIGILL"),
            either("trap", "at pc 0x")}},
      Case{"failed assert",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             // The assertion's own text and source file are expected in both kinds of build, so
             // this row has no use for either().
             return vekLaunchKernelGGL(failAssert, g, b, 0, s, 3, 0, m);
           },
           vekErrorAssert,
           {"failAssert", "block (3,0,0)", "work-item (0,0,0)", "assertion", "the chosen work-item fails",
            "fault_kernels.cc:", "vekErrorAssert"}},
      Case{"abort",
           [](dim3 g, dim3 b, vekStream_t s, int* m) {
             return vekLaunchKernelGGL(abortKernel, g, b, 0, s, 1, 1, m);
           },
           vekErrorLaunchFailure,
           {"abortKernel", "block (1,0,0)", "work-item (1,0,0)", either("abort() called", "SIGABRT")}});
  CAPTURE(c.name);
  int* marks;
  VEK_REQUIRE(vekMalloc(&marks, 64 * sizeof(int)));
  VEK_REQUIRE(vekMemset(marks, 0, 64 * sizeof(int)));
  const Outcome o = launchAndSync([&](vekStream_t s) { return c.launch(dim3(4), dim3(8), s, marks); });
  checkReported(o, c.code, c.parts);
  VEK_REQUIRE(vekFree(marks));
}

// The emulator's device memory is host memory: a page of an allocation made
// inaccessible stands for memory the device cannot reach.
TEST_CASE("A fault inside a device allocation names the allocation", "[fault]") {
  // 1 MiB, the 1048576 bytes that the expected report spells out.
  const size_t bytes = 1 << 20;
  char* d;
  VEK_REQUIRE(vekMalloc(&d, bytes));
  const long page = sysconf(_SC_PAGESIZE);
  // Rounds down to a page boundary after going two pages on, so the page lies wholly inside the
  // allocation even when d is not page-aligned. With 4096-byte pages and d at 0x10100, the sum
  // 0x12100 becomes 0x12000, at offset 0x1f00.
  char* locked = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(d) + 2 * page) & ~uintptr_t(page - 1));
  REQUIRE(mprotect(locked, page, PROT_NONE) == 0);
  const Outcome o = launchAndSync([&](vekStream_t s) {
    return vekLaunchKernelGGL(writeAt, dim3(1), dim3(4), 0, s, reinterpret_cast<int*>(locked));
  });
  // Access is restored before the checks, which may report failures, and before vekFree gets the
  // memory back.
  REQUIRE(mprotect(locked, page, PROT_READ | PROT_WRITE) == 0);
  char base[32];
  // The report is expected to print addresses as %p does, so the text to look for is made the same
  // way.
  snprintf(base, sizeof base, "%p", static_cast<void*>(d));
  checkReported(
      o, vekErrorIllegalAddress,
      {"writeAt", "SIGSEGV", std::string("inside device allocation ") + base + " (1048576 bytes, device 0)",
       "at offset " + std::to_string(locked - d)});
  VEK_REQUIRE(vekFree(d));
}

// Two neighbours of one size: a store into the guard page behind the first
// names the first, not the one that follows it.
TEST_CASE("A fault just past an allocation's end names that allocation", "[fault]") {
  const size_t bytes = GENERATE(size_t(4096), size_t(1) << 20);
  CAPTURE(bytes);
  char* first;
  char* second;
  VEK_REQUIRE(vekMalloc(&first, bytes));
  // Allocated only to be a possible neighbour: the report must not name it in place of the first
  // one.
  VEK_REQUIRE(vekMalloc(&second, bytes));
  const Outcome o = launchAndSync([&](vekStream_t s) {
    // The first address behind the allocation, hence "0 bytes past the end" in the report.
    return vekLaunchKernelGGL(writeAt, dim3(1), dim3(4), 0, s, reinterpret_cast<int*>(first + bytes));
  });
  char base[32];
  snprintf(base, sizeof base, "%p", static_cast<void*>(first));
  checkReported(o, vekErrorIllegalAddress,
                {"writeAt", either("illegal write of 4 bytes", "SIGSEGV"),
                 std::string("0 bytes past the end of device allocation ") + base + " (" +
                     std::to_string(bytes) + " bytes, device 0)"});
  VEK_REQUIRE(vekFree(second));
  VEK_REQUIRE(vekFree(first));
}

TEST_CASE("A launch fails the same way again and again, and nothing else fails", "[fault]") {
  int* marks;
  VEK_REQUIRE(vekMalloc(&marks, 64 * sizeof(int)));
  for (int round = 0; round < 20; ++round) {
    CAPTURE(round);
    const Outcome o = launchAndSync([&](vekStream_t s) {
      // The faulting work-item moves on each round and stays inside the 16 by 32 launch: round 17
      // picks block 1 and work-item 17.
      return vekLaunchKernelGGL(writeBadAddress, dim3(16), dim3(32), 0, s, round % 16, round % 32, marks);
    });
    CHECK(o.sync == vekErrorIllegalAddress);
    CHECK(lines(o.stderrText) == 1);
  }
  // A kernel that runs fine on the threads that faulted.
  VEK_REQUIRE(vekMemset(marks, 0, 64 * sizeof(int)));
  // No block or work-item has index -1, so the same kernel now runs without a fault.
  VEK_REQUIRE(vekLaunchKernelGGL(writeBadAddress, dim3(64), dim3(32), 0, nullptr, -1, -1, marks));
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<int> h(64);
  VEK_REQUIRE(vekMemcpy(h.data(), marks, 64 * sizeof(int), vekMemcpyDeviceToHost));
  // Each of the 64 blocks has 32 work-items, so a count of 32 means that all of them did their
  // part, with none lost to the earlier faults.
  for (int i = 0; i < 64; ++i) CHECK(h[i] == 32);
  VEK_REQUIRE(vekFree(marks));
}

TEST_CASE("A work-item that recurses without end ends its launch", "[fault]") {
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  // A single work-item is enough, since the stack that overflows is its own.
  const Outcome o = launchAndSync(
      [&](vekStream_t s) { return vekLaunchKernelGGL(recurseForever, dim3(1), dim3(1), 0, s, out); });
  checkReported(
      o, vekErrorLaunchFailure,
      {"recurseForever",
       either(
           "stack overflow in (anonymous namespace)::depth(int volatile*, int), found by its check on entry",
           "stack overflow (SIGSEGV"),
       "KiB of stack, VEK_EMU_STACK sets it"});
  VEK_REQUIRE(vekFree(out));
}

namespace {

// bigLocals with 400 KiB of locals per work-item, in a block without barriers.
Outcome runBigLocals(int* out) {
  // 400 is the size of the locals in KiB. Three tests share this launch and differ in the stack
  // size they run with.
  return launchAndSync(
      [&](vekStream_t s) { return vekLaunchKernelGGL(bigLocals, dim3(2), dim3(4), 0, s, 400, out); });
}

// True when the first four results are all non-zero. It means something only if the caller zeroed
// out beforehand, as both callers do.
bool ranBigLocals(const int* out) {
  int h[4];
  REQUIRE(vekMemcpy(h, out, sizeof h, vekMemcpyDeviceToHost) == vekSuccess);
  for (int v : h)
    if (v == 0) return false;
  return true;
}

}  // namespace

// With the default stack (four times as much in sanitizer builds) it may fit.
TEST_CASE("A kernel with 400 KiB of locals runs or fails its launch", "[fault]") {
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  VEK_REQUIRE(vekMemset(out, 0, 64 * sizeof(int)));
  const Outcome o = runBigLocals(out);
  INFO("standard error: " << o.stderrText);
  // Either ending is accepted, but each has to be complete: a success with results and no output,
  // or a failure with the right code and one report.
  if (o.sync == vekSuccess) {
    CHECK(ranBigLocals(out));
    CHECK(lines(o.stderrText) == 0);
  } else {
    checkReported(o, vekErrorLaunchFailure, {"bigLocals", "stack overflow"});
  }
  VEK_REQUIRE(vekFree(out));
}

// Its own CTest, with VEK_EMU_STACK=64K.
TEST_CASE("With a small VEK_EMU_STACK a kernel with 400 KiB of locals fails its launch", "[.stack-small]") {
  // The test's tag begins with a dot, which makes Catch2 leave it out of a run without a filter.
  // The results are not read here, so out needs no zeroing.
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  // The check counts the 400 KiB array before the frame is made.
  checkReported(runBigLocals(out), vekErrorLaunchFailure,
                {"bigLocals", either("stack overflow in bigLocals(int, int*)", "stack overflow"),
                 "VEK_EMU_STACK sets it"});
  VEK_REQUIRE(vekFree(out));
}

// Its own CTest, with VEK_EMU_STACK=1M.
TEST_CASE("With a larger VEK_EMU_STACK a kernel with 400 KiB of locals runs", "[.stack-large]") {
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  // ranBigLocals takes a zero for a work-item that did not run, so the memory must not hold old
  // values.
  VEK_REQUIRE(vekMemset(out, 0, 64 * sizeof(int)));
  const Outcome o = runBigLocals(out);
  CHECK(o.sync == vekSuccess);
  CHECK(ranBigLocals(out));
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("A kernel that uses more dynamic shared memory than its launch asked for faults", "[fault]") {
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  struct Case {
    // Bytes of dynamic shared memory given to the launch. The kernel is told to use 128 ints, or
    // 512 bytes, so every row asks for too little.
    size_t asked;
    std::string part;
  };
  // With 496 bytes the launch is 16 short: ints 0 to 123 fit, and int 124 starts exactly at the
  // end, "0 bytes past". The row with 256 leaves the distance out of its text, so it accepts any.
  const Case c = GENERATE(
      Case{0, "0 bytes past the end of the block's dynamic shared memory (the launch asked for 0 bytes)"},
      Case{256, "past the end of the block's dynamic shared memory (the launch asked for 256 bytes)"},
      Case{496,
           "0 bytes past the end of the block's dynamic shared memory (the launch asked for 496 bytes)"});
  CAPTURE(c.asked);
  const Outcome o = launchAndSync(
      [&](vekStream_t s) { return vekLaunchKernelGGL(useShared, dim3(2), dim3(4), c.asked, s, 128, out); });
  checkReported(o, vekErrorIllegalAddress, {"useShared", either("illegal write", "SIGSEGV"), c.part});
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("A kernel that uses exactly the dynamic shared memory it asked for runs", "[fault]") {
  int* out;
  VEK_REQUIRE(vekMalloc(&out, 64 * sizeof(int)));
  const int ints = GENERATE(1, 128, 16384);
  CAPTURE(ints);
  // Size and count agree exactly here, so this is the counterpart of the test above: the last int
  // must still be usable.
  VEK_REQUIRE(vekLaunchKernelGGL(useShared, dim3(3), dim3(4), ints * sizeof(int), nullptr, ints, out));
  VEK_REQUIRE(vekDeviceSynchronize());
  int h[4];
  VEK_REQUIRE(vekMemcpy(h, out, sizeof h, vekMemcpyDeviceToHost));
  // The sum of 0 to ints - 1: 0 for 1 int and 8128 for 128. For 16384 the product before halving
  // is 268419072, which still fits an int.
  for (int v : h) CHECK(v == ints * (ints - 1) / 2);
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("The largest grid whose blocks all fail ends with the error", "[fault]") {
  // About 9.2e18 blocks, just under 2 to the power of 63. Running through them all would take far
  // too long, so the test can end only if a failure stops the rest of the launch.
  const dim3 grid(INT_MAX, 65535, 65535);
  const bool faulting = GENERATE(false, true);
  CAPTURE(faulting);
  int* marks;
  VEK_REQUIRE(vekMalloc(&marks, 64 * sizeof(int)));
  // Both ways to fail are tried, a fault and a thrown exception, and they must end with different
  // codes.
  const Outcome o = launchAndSync([&](vekStream_t s) {
    return faulting ? vekLaunchKernelGGL(writeBadAddress, grid, dim3(1), 0, s, 0, 0, marks)
                    : vekLaunchKernelGGL(alwaysThrows, grid, dim3(1), 0, s);
  });
  CHECK(o.sync == (faulting ? vekErrorIllegalAddress : vekErrorLaunchFailure));
  CHECK(o.syncAgain == vekSuccess);
  VEK_REQUIRE(vekFree(marks));
}

TEST_CASE("Faults outside kernels keep their default action", "[fault]") {
  struct Case {
    const char* mode;
    int signal;
    const char* says;
  };
  const Case c = GENERATE(Case{"segv", SIGSEGV, ""}, Case{"assert", SIGABRT, "Assertion `"},
                          Case{"segv-thread", SIGSEGV, ""});
  CAPTURE(c.mode);
  // Runs in a process of its own, because the expected outcome is death by a signal, which would
  // take the test program along.
  const vektest::ChildResult r = vektest::runChild({VEK_RT_HOST_FAULT, c.mode}, {});
  INFO(r.output);
  // AddressSanitizer builds: its handler was there before libvek's.
  const bool asanReport = contains(r.output, "AddressSanitizer: SEGV");
  CHECK((r.status == -1 || asanReport));
  CHECK((r.signal == c.signal || asanReport));
  // Shows that the child got as far as its launch, so the fault did not simply come before the
  // runtime was in use.
  CHECK(contains(r.output, "launched"));
  CHECK(contains(r.output, c.says));
  // A fault in host code must not be reported as a failed kernel.
  CHECK_FALSE(contains(r.output, "kernel launch failed"));
}
