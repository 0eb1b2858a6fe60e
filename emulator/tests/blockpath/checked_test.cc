// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// One bad access, trap or failed assert per kernel launch, found by the
// checks vekcc compiles into device code, on the way this build and its
// settings take (block function or fibers, -O2 or -O0): the launch's error
// and its one report line, with the address and the memory it missed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "checked_kernels.h"
#include "launch_log.h"

using blockpath::contains;
using blockpath::Launched;
using blockpath::launchLogged;
using blockpath::StderrCapture;

namespace {

std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

std::string ptr(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Where the bad access points.
enum class Target { Allocation, Freed, Null, Wild, Host, None };

constexpr size_t kAllocBytes = 100;  // inside one 256-byte rounding
constexpr size_t kSharedBytes = 48;
constexpr dim3 kGrid(3), kBlock(32);
constexpr int kItem = 5;

}  // namespace

TEST_CASE("A bad access in device code ends its launch with 700 and says where it missed", "[checked]") {
  struct Case {
    const char* name;
    BadAccess how;
    Target target;
    long offset;
    bool signalToo;                  // a build without checks catches it as well (a signal)
    std::vector<std::string> parts;  // "@" stands for the allocation's address
    unsigned block = 1;
    int item = kItem;
    long at = -1;  // the reported address's offset in the allocation, when known
  };
  const Case c = GENERATE(
      Case{"1 past the end",
           kWriteByte,
           Target::Allocation,
           100,
           false,
           {"illegal write of 1 byte", "0 bytes past the end of device allocation @ (100 bytes, device 0)"}},
      Case{"4 past the end",
           kWriteByte,
           Target::Allocation,
           103,
           false,
           {"illegal write of 1 byte", "3 bytes past the end of device allocation @ (100 bytes"}},
      Case{"256 past the end",
           kWriteByte,
           Target::Allocation,
           355,
           true,
           {"illegal write of 1 byte", "255 bytes past the end of device allocation @ (100 bytes"}},
      Case{"before the start",
           kWriteByte,
           Target::Allocation,
           -1,
           false,
           {"illegal write of 1 byte", "1 byte before the start of device allocation @ (100 bytes"}},
      Case{"in the rounding slack",
           kReadInt,
           Target::Allocation,
           200,
           false,
           {"illegal read of 4 bytes", "100 bytes past the end of device allocation @ (100 bytes"}},
      Case{"in a loop, one past the end",
           kWriteLoop,
           Target::Allocation,
           101,
           false,
           {"illegal write", "0 bytes past the end of device allocation @ (100 bytes"},
           1,
           kItem,
           100},
      Case{"in a loop, far past the end",
           kWriteLoop,
           Target::Allocation,
           300,
           false,
           {"illegal write", "0 bytes past the end of device allocation @ (100 bytes"},
           1,
           kItem,
           100},
      // Index 100 is item 4's second round (96 items per round).
      Case{"in a grid-stride loop, its last round one past the end",
           kGridStride,
           Target::Allocation,
           101,
           false,
           {"illegal write of 1 byte", "0 bytes past the end of device allocation @ (100 bytes"},
           0,
           4,
           100},
      Case{"in the loop over a block's items, one past its __shared__ array",
           kItemShared,
           Target::None,
           33,
           false,
           {"illegal write of 1 byte", "0 bytes past the end of __shared__ variable", "fixed (64 bytes)"},
           1,
           31},
      Case{"in a device function",
           kWriteInFunction,
           Target::Allocation,
           100,
           false,
           {"illegal write of 1 byte", "0 bytes past the end of device allocation @ (100 bytes"}},
      // Without the checks a freed range may be mapped again by the time the
      // kernel runs (the sanitizer build's allocator maps often), so only
      // the compiled checks are sure to find it.
      Case{"into a freed allocation",
           kWriteByte,
           Target::Freed,
           0,
           false,
           {"illegal write of 1 byte", "address @: "}},
      Case{"through a null pointer",
           kWriteByte,
           Target::Null,
           8,
           true,
           {"illegal write of 1 byte", "address 0x8: not in or next to a device allocation"}},
      Case{"through a wild pointer",
           kReadInt,
           Target::Wild,
           0,
           true,
           {"illegal read of 4 bytes", "address 0x5a5a5a5a5a00: not in or next to a device allocation"}},
      Case{
          "into host memory", kWriteByte, Target::Host, 0, false, {"illegal write of 1 byte", "address @: "}},
      Case{"past static shared memory",
           kStaticShared,
           Target::None,
           64,
           false,
           {"illegal write of 1 byte", "0 bytes past the end of __shared__ variable", "fixed (64 bytes)"}},
      Case{"before static shared memory",
           kStaticShared,
           Target::None,
           -4,
           false,
           {"illegal write of 1 byte", "4 bytes before the start of __shared__ variable"}},
      Case{"past dynamic shared memory",
           kDynamicShared,
           Target::None,
           48,
           false,
           {"illegal write of 1 byte",
            "0 bytes past the end of the block's dynamic shared memory (the launch asked for 48 bytes"}},
      // Through a pointer the checks cannot follow to the array, an overrun
      // stays in the block's frame (the dynamic part follows the array)
      // until it leaves the frame.
      Case{"past static shared memory and the frame, in a device function",
           kStaticSharedInFunction,
           Target::None,
           64 + 48,
           false,
           {"illegal write of 1 byte",
            "0 bytes past the end of the block's dynamic shared memory (the launch asked for 48 bytes, after "
            "64 "
            "bytes of __shared__ variables)"}},
      Case{"before static shared memory, in a device function",
           kStaticSharedInFunction,
           Target::None,
           -1,
           false,
           {"illegal write of 1 byte",
            "1 byte before the start of the block's shared memory (64 bytes of __shared__ variables, then "
            "the 48 "
            "bytes of dynamic shared memory the launch asked for)"}});
  CAPTURE(c.name);
  if (!deviceChecksCompiled() && !c.signalToo) SKIP("only the compiled checks find this access");
  char* alloc = nullptr;
  REQUIRE(vekMalloc(&alloc, kAllocBytes) == vekSuccess);
  // Before the freed one: a new allocation may take a freed one's place.
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  std::vector<char> host(64);
  char* p = nullptr;
  switch (c.target) {
    case Target::Allocation:
      p = alloc;
      break;
    case Target::Freed: {
      REQUIRE(vekMalloc(&p, kAllocBytes) == vekSuccess);
      REQUIRE(vekFree(p) == vekSuccess);
      break;
    }
    case Target::Null:
      p = nullptr;
      break;
    case Target::Wild:
      p = reinterpret_cast<char*>(uintptr_t(0x5a5a5a5a5a00));
      break;
    case Target::Host:
      p = host.data();
      break;
    case Target::None:
      p = alloc;
      break;
  }
  const bool stride = c.how == kGridStride;
  const Launched run = stride ? launchLogged(badStride, kGrid, kBlock, 0, p, c.offset, marks)
                              : launchLogged(badAccess, kGrid, kBlock, kSharedBytes, static_cast<int>(c.how),
                                             p, c.offset, kItem, marks);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorIllegalAddress);
  CHECK(blockpath::loggedPath(run.log, stride ? "badStride" : "badAccess") == blockpath::uniformPath());
  CHECK(contains(run.log, stride ? "kernel _Z9badStride" : "kernel _Z9badAccess"));
  // A region loop of straight code stores threadIdx.x once per row: the
  // report names the row, and the fallback path's exact address still
  // places the access.
  const bool row = c.how == kItemShared && blockpath::uniformPath() == "block function";
  const std::string item =
      row ? "(0.." + std::to_string(kBlock.x - 1) + ",0,0) (one of a row the compiler runs together)"
          : "(" + std::to_string(c.item) + ",0,0)";
  CHECK(contains(run.log, "block (" + std::to_string(c.block) + ",0,0), work-item " + item + ": "));
  if (deviceChecksCompiled() && c.at >= 0) CHECK(contains(run.log, "address " + ptr(alloc + c.at) + ": "));
  if (deviceChecksCompiled()) {
    const std::string at = c.target == Target::Allocation || c.target == Target::None ? ptr(alloc) : hex(p);
    for (std::string part : c.parts) {
      // Optimised, the row's stores become one memset of its bytes.
      if (row && part == "illegal write of 1 byte") {
        CHECK((contains(run.log, part) ||
               contains(run.log, "illegal write of " + std::to_string(kBlock.x) + " bytes")));
        continue;
      }
      const size_t mark = part.find('@');
      if (mark != std::string::npos) part.replace(mark, 1, at);
      CHECK(contains(run.log, part));
    }
    // Where the compile had debug information, the access's line.
    if (VEK_BLOCKPATH_DEBUG_INFO) CHECK(contains(run.log, " at checked_kernels.cc:"));
  }
  CHECK(vekFree(marks) == vekSuccess);
  CHECK(vekFree(alloc) == vekSuccess);
}

TEST_CASE(
    "A report of an access that runs out of its allocation names its start, size and first byte outside",
    "[checked]") {
  struct Case {
    const char* name;
    BadAccess how;
    long offset;
    std::string access;   // "illegal ..." up to the size
    long start, outside;  // offsets in the allocation of the access's start and its first byte outside
  };
  const Case c =
      GENERATE(Case{"an int across the end", kReadInt, 98, "illegal read of 4 bytes", 98, 100},
               Case{"8 bytes across the end", kReadLong, 96, "illegal read of 8 bytes", 96, 100},
               Case{"8 bytes just past the end", kReadLong, 100, "illegal read of 8 bytes", 100, 100},
               // A vector is checked lane by lane: the report is of the lane across the end.
               Case{"a vector across the end", kReadVector, 94, "illegal read of 4 bytes", 98, 100},
               Case{"a device memcpy", kCopyBytes, 104, "illegal write of 104 bytes", 0, 100},
               Case{"a device memset", kSetBytes, 101, "illegal write of 101 bytes", 0, 100});
  CAPTURE(c.name);
  if (!deviceChecksCompiled()) SKIP("only the compiled checks know an access's start and size");
  char* alloc = nullptr;
  REQUIRE(vekMalloc(&alloc, kAllocBytes) == vekSuccess);
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  const Launched run = launchLogged(badAccess, kGrid, kBlock, kSharedBytes, static_cast<int>(c.how), alloc,
                                    c.offset, kItem, marks);
  INFO("standard error of the launch:\n" << run.log);
  CHECK(run.sync == vekErrorIllegalAddress);
  CHECK(contains(run.log, c.access));
  // The distance belongs to the address just before it.
  const std::string where =
      c.start == c.outside
          ? "address " + ptr(alloc + c.start) + ": "
          : "address " + ptr(alloc + c.start) + ", first byte outside " + ptr(alloc + c.outside) + ": ";
  CHECK(contains(run.log, where + std::to_string(c.outside - 100) +
                              " bytes past the end of device allocation " + ptr(alloc) +
                              " (100 bytes, device 0)"));
  CHECK(vekFree(marks) == vekSuccess);
  CHECK(vekFree(alloc) == vekSuccess);
}

TEST_CASE("A report of an access that runs out of a __shared__ array names its start and first byte outside",
          "[checked]") {
  if (!deviceChecksCompiled()) SKIP("only the compiled checks know an access's start and size");
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  const Launched run = launchLogged(badAccess, kGrid, kBlock, kSharedBytes, static_cast<int>(kReadSharedLong),
                                    static_cast<char*>(nullptr), 60L, kItem, marks);
  INFO("standard error of the launch:\n" << run.log);
  CHECK(run.sync == vekErrorIllegalAddress);
  // The array's address is the launch's: the two addresses lie 4 bytes apart.
  const std::regex report(
      "illegal read of 8 bytes.*, address (0x[0-9a-f]+), first byte outside (0x[0-9a-f]+): "
      "0 bytes past the end of __shared__ variable .*fixed \\(64 bytes\\)");
  std::smatch m;
  REQUIRE(std::regex_search(run.log, m, report));
  CHECK(std::stoull(m[2].str(), nullptr, 16) - std::stoull(m[1].str(), nullptr, 16) == 4);
  CHECK(vekFree(marks) == vekSuccess);
}

TEST_CASE("Accesses up to the last byte of what a kernel may touch pass the checks", "[checked]") {
  struct Case {
    const char* name;
    BadAccess how;
    long offset;
  };
  const Case c = GENERATE(
      Case{"last byte of the allocation", kWriteByte, 99}, Case{"last int of the allocation", kReadInt, 96},
      Case{"first byte, in a device function", kWriteInFunction, 0},
      Case{"every byte, in a loop", kWriteLoop, 100}, Case{"last 8 bytes of the allocation", kReadLong, 92},
      Case{"last vector of the allocation", kReadVector, 84},
      Case{"every byte, by a device memcpy", kCopyBytes, 100},
      Case{"every byte, by a device memset", kSetBytes, 100},
      Case{"last byte of static shared memory", kStaticShared, 63},
      Case{"last byte of dynamic shared memory", kDynamicShared, 47},
      Case{"past static shared memory into dynamic, in a device function", kStaticSharedInFunction, 64 + 47});
  CAPTURE(c.name);
  // The frame is the block pass's: without it __shared__ arrays are
  // thread-local storage, which such a write would corrupt.
  if (c.how == kStaticSharedInFunction && !deviceChecksCompiled())
    SKIP("without the block pass's checks and frame this write lands in thread-local storage");
  char* alloc = nullptr;
  REQUIRE(vekMalloc(&alloc, kAllocBytes) == vekSuccess);
  REQUIRE(vekMemset(alloc, 0, kAllocBytes) == vekSuccess);
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  const Launched run = launchLogged(badAccess, kGrid, kBlock, kSharedBytes, static_cast<int>(c.how), alloc,
                                    c.offset, kItem, marks);
  INFO("standard error of the launch:\n" << run.log);
  CHECK(run.sync == vekSuccess);
  CHECK(!contains(run.log, "kernel launch failed"));
  std::vector<int> got(kGrid.x * kBlock.x);
  REQUIRE(vekMemcpy(got.data(), marks, got.size() * sizeof(int), vekMemcpyDeviceToHost) == vekSuccess);
  // Item 0 of block 0 wrote its mark last: the fixed array's byte 0 plus one.
  CHECK(got[kBlock.x * 2 + 31] == 31 + 1);
  CHECK(vekFree(marks) == vekSuccess);
  CHECK(vekFree(alloc) == vekSuccess);
}

TEST_CASE("A failed assert, a trap or a division by zero in device code ends its launch", "[checked]") {
  struct Case {
    const char* name;
    BadEnd how;
    vekError_t code;
    std::string checked, signal;  // what the report says with and without the compiled checks
  };
  const Case c = GENERATE(
      Case{"failed assert", kFailAssert, vekErrorAssert,
           "assertion `mark < 0 && \"the chosen work-item fails\"' failed (", "assertion `mark < 0"},
      Case{"trap", kTrap, vekErrorLaunchFailure, "trap (__builtin_trap)", "SIGILL"},
      Case{"division by zero", kDivide, vekErrorLaunchFailure, "integer division by zero", "SIGFPE"});
  CAPTURE(c.name);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build pairs ASan with UBSan, which stops the process on
  // the division itself when no compiled check comes first.
  if (!deviceChecksCompiled() && c.how == kDivide) SKIP("UBSan stops on an uncompiled division by zero");
#endif
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  const Launched run = launchLogged(badEnd, kGrid, kBlock, 0, static_cast<int>(c.how), kItem, 0, marks);
  INFO("standard error of the launch:\n" << run.log);
  CHECK(run.sync == c.code);
  CHECK(blockpath::loggedPath(run.log, "badEnd") == blockpath::uniformPath());
  CHECK(contains(run.log, "block (1,0,0), work-item (" + std::to_string(kItem) +
                              ",0,0): " + (deviceChecksCompiled() ? c.checked : c.signal)));
  if (deviceChecksCompiled() && VEK_BLOCKPATH_DEBUG_INFO && c.how != kFailAssert)
    CHECK(contains(run.log, " at checked_kernels.cc:"));
  CHECK(vekFree(marks) == vekSuccess);
}

namespace {

struct Overflow {
  const char* name;
  void (*kernel)(int, int*);
  int depth;
  const char* function;  // as the check on entry names it
  bool blockFunction;    // the kernel has one where this build gives them
};

const Overflow kOverflows[] = {
    {"deep recursion", recurseDeep, 100000, "(anonymous namespace)::recurse(int, char volatile*)", false},
    {"64 KiB of locals per level", recurseBigFrames, 1000,
     "(anonymous namespace)::recurseBig(int, char volatile*)", false},
    {"recursion below a block function", recurseFromBlock, 100000,
     "(anonymous namespace)::recurse(int, char volatile*)", true},
};

// What the launch says: the check names the function; without compiled
// checks the guard page's fault is the net.
void checkOverflowReported(const Overflow& c, const Launched& run) {
  CHECK(run.sync == vekErrorLaunchFailure);
  if (c.blockFunction) CHECK(blockpath::loggedPath(run.log, "recurseFromBlock") == blockpath::uniformPath());
  CHECK(contains(run.log, "block (0,0,0), work-item (0,0,0): stack overflow"));
  if (deviceChecksCompiled())
    CHECK(
        contains(run.log, std::string("stack overflow in ") + c.function + ", found by its check on entry"));
  else
    CHECK(contains(run.log, "stack overflow (SIGSEGV at address"));
  CHECK(contains(run.log, "KiB of stack, VEK_EMU_STACK sets it"));
}

// A fault would reach the program's own handler, installed after the
// runtime's: the check alone must end the launch. The handler writes to
// standard error as it was before the launch's capture.
int gFaultReport = -1;

void onGuardFault(int) {
  static const char kText[] = "the stack overflow reached the guard page: no check on entry caught it\n";
  if (write(gFaultReport, kText, sizeof kText - 1) < 0) _exit(70);
  _exit(70);
}

class ProgramOwnsFaults {
 public:
  ProgramOwnsFaults() {
    gFaultReport = dup(STDERR_FILENO);
    struct sigaction sa = {};
    sa.sa_handler = onGuardFault;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &saved_[0]);
    sigaction(SIGBUS, &sa, &saved_[1]);
  }
  ~ProgramOwnsFaults() {
    sigaction(SIGSEGV, &saved_[0], nullptr);
    sigaction(SIGBUS, &saved_[1], nullptr);
    close(gFaultReport);
  }
  ProgramOwnsFaults(const ProgramOwnsFaults&) = delete;
  ProgramOwnsFaults& operator=(const ProgramOwnsFaults&) = delete;

 private:
  struct sigaction saved_[2];
};

}  // namespace

TEST_CASE("A work-item that overflows its stack ends its launch naming VEK_EMU_STACK", "[checked]") {
  const Overflow& c = GENERATE(from_range(kOverflows));
  INFO(c.name);
  int* out = nullptr;
  REQUIRE(vekMalloc(&out, sizeof(int)) == vekSuccess);
  const Launched run = launchLogged(c.kernel, dim3(1), dim3(1), 0, c.depth, out);
  INFO("standard error of the launch:\n" << run.log);
  checkOverflowReported(c, run);
  CHECK(vekFree(out) == vekSuccess);
}

TEST_CASE("A stack overflow is caught by the check on entry while the program owns SIGSEGV", "[checked]") {
  // The guard page's fault is the only net of code built without checks.
  if (!deviceChecksCompiled()) SKIP("device code compiled without checks: the feature under test");
  const Overflow& c = GENERATE(from_range(kOverflows));
  INFO(c.name);
  int* out = nullptr;
  REQUIRE(vekMalloc(&out, sizeof(int)) == vekSuccess);
  Launched run;
  {
    const ProgramOwnsFaults own;
    StderrCapture cap;
    run.launch = vekLaunchKernelGGL(c.kernel, dim3(1), dim3(1), 0, nullptr, c.depth, out);
    run.sync = vekDeviceSynchronize();
    run.log = cap.text();
  }
  INFO("standard error of the launch:\n" << run.log);
  CHECK(run.launch == vekSuccess);
  checkOverflowReported(c, run);
  CHECK(vekFree(out) == vekSuccess);
}

// The regions the checks read are replaced on every allocation and free:
// launches whose accesses are all sound never fail meanwhile.
TEST_CASE("Checked kernels run right while other threads allocate and free", "[checked]") {
  char* alloc = nullptr;
  REQUIRE(vekMalloc(&alloc, kAllocBytes) == vekSuccess);
  int* marks = nullptr;
  REQUIRE(vekMalloc(&marks, kGrid.x * kBlock.x * sizeof(int)) == vekSuccess);
  std::atomic<bool> stop{false};
  std::atomic<int> churnFailures{0};
  std::vector<std::thread> churn;
  for (int t = 0; t < 6; ++t)
    churn.emplace_back([&, t] {
      std::vector<void*> live;
      for (unsigned i = 0; !stop.load() && i < 200000; ++i) {
        void* p = nullptr;
        if (vekMalloc(&p, 64 + (i * 37 + t) % 5000) != vekSuccess) churnFailures++;
        live.push_back(p);
        if (live.size() > 16) {
          if (vekFree(live.front()) != vekSuccess) churnFailures++;
          live.erase(live.begin());
        }
      }
      for (void* p : live) vekFree(p);
    });
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    const BadAccess how = i % 2 ? kWriteByte : kReadInt;
    const vekError_t launched =
        vekLaunchKernelGGL(badAccess, kGrid, kBlock, kSharedBytes, nullptr, static_cast<int>(how), alloc,
                           i % 2 ? 99L : 96L, kItem, marks);
    if (launched != vekSuccess || vekDeviceSynchronize() != vekSuccess) failed++;
  }
  stop.store(true);
  for (std::thread& t : churn) t.join();
  CHECK(failed == 0);
  CHECK(churnFailures.load() == 0);
  CHECK(vekFree(marks) == vekSuccess);
  CHECK(vekFree(alloc) == vekSuccess);
}
