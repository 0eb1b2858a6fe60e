// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The execution engine: geometry, barriers, shared memory, failures inside
// kernels and the checks made before a launch runs.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <numeric>
#include <thread>
#include <vector>

#include "kernels.h"
#include "test_util.h"

// Each of the 1024 ints must come back at the mirrored place, which needs a block of the largest
// allowed size whose work-items see each other's writes to shared memory.
TEST_CASE("A block of 1024 work-items reverses through static shared memory", "[execution]") {
  std::vector<int> h(1024);
  std::iota(h.begin(), h.end(), 0);
  int* d;
  VEK_REQUIRE(vekMalloc(&d, 4096));
  VEK_REQUIRE(vekMemcpy(d, h.data(), 4096, vekMemcpyHostToDevice));
  VEK_REQUIRE(vekLaunchKernelGGL(reverseStatic, dim3(1), dim3(1024), 0, nullptr, d));
  // No synchronise comes first: the copy itself has to wait for the kernel queued on the default
  // stream.
  VEK_REQUIRE(vekMemcpy(h.data(), d, 4096, vekMemcpyDeviceToHost));
  for (int i = 0; i < 1024; ++i) REQUIRE(h[i] == 1023 - i);
  VEK_REQUIRE(vekFree(d));
}

TEST_CASE("Dynamic shared memory holds what the block's work-items write", "[execution]") {
  // From a single work-item up to the block limit; the largest size asks for 1024 * 4 = 4096 bytes
  // of shared memory.
  const int n = GENERATE(1, 64, 128, 1024);
  std::vector<int> h(n);
  std::iota(h.begin(), h.end(), 100);
  int *in, *out;
  VEK_REQUIRE(vekMalloc(&in, n * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, n * sizeof(int)));
  VEK_REQUIRE(vekMemcpy(in, h.data(), n * sizeof(int), vekMemcpyHostToDevice));
  VEK_REQUIRE(vekLaunchKernelGGL(reverseDynamic, dim3(1), dim3(n), n * sizeof(int), nullptr, in, out, n));
  std::vector<int> r(n);
  VEK_REQUIRE(vekMemcpy(r.data(), out, n * sizeof(int), vekMemcpyDeviceToHost));
  // Values start at 100, so memory that was left at zero cannot pass. For n = 64, r[0] is 163 and
  // r[63] is 100.
  for (int i = 0; i < n; ++i) REQUIRE(r[i] == 100 + n - 1 - i);
  VEK_REQUIRE(vekFree(in));
  VEK_REQUIRE(vekFree(out));
}

// Every block adds up the numbers of its own work-items, so a block that mixed its state with
// another's would give a wrong total.
TEST_CASE("Many blocks with many barriers each compute their own result", "[execution]") {
  const unsigned items = GENERATE(32u, 256u, 1024u);
  const unsigned blocks = 64;
  unsigned* d;
  VEK_REQUIRE(vekMalloc(&d, blocks * sizeof(unsigned)));
  VEK_REQUIRE(vekMemset(d, 0, blocks * sizeof(unsigned)));
  VEK_REQUIRE(vekLaunchKernelGGL(blockSum, dim3(blocks), dim3(items), 0, nullptr, d));
  std::vector<unsigned> h(blocks);
  VEK_REQUIRE(vekMemcpy(h.data(), d, blocks * sizeof(unsigned), vekMemcpyDeviceToHost));
  // The sum of 0 to items - 1: 496 for 32 work-items, 32640 for 256 and 523776 for 1024.
  for (unsigned b = 0; b < blocks; ++b) REQUIRE(h[b] == items * (items - 1) / 2);
  VEK_REQUIRE(vekFree(d));
}

// Each work-item writes a value made from its block and item number into a slot of its own, so a
// wrong coordinate shows as a wrong value or as an unwritten slot.
TEST_CASE("Every work-item of a 3-D grid runs once with its own coordinates", "[execution]") {
  // Grids large enough that threads take chunks of several blocks, whose
  // coordinates are stepped across rows and planes.
  struct Case {
    dim3 grid, block;
  };
  // The grids come to 12, 555, 300 and 500 blocks. The last two are one block wide in x, so
  // stepping has to carry into y or z at once.
  const Case c = GENERATE(Case{dim3(3, 2, 2), dim3(4, 2, 3)}, Case{dim3(37, 5, 3), dim3(2, 1, 2)},
                          Case{dim3(1, 1, 300), dim3(3)}, Case{dim3(1, 250, 2), dim3(1, 2)});
  const unsigned nBlocks = c.grid.x * c.grid.y * c.grid.z, nItems = c.block.x * c.block.y * c.block.z;
  CAPTURE(nBlocks, nItems);
  unsigned* d;
  VEK_REQUIRE(vekMalloc(&d, nBlocks * nItems * sizeof(unsigned)));
  // Slots that no work-item reaches keep 0xffffffff, far above the largest expected value, 554003.
  VEK_REQUIRE(vekMemset(d, 0xff, nBlocks * nItems * sizeof(unsigned)));
  VEK_REQUIRE(vekLaunchKernelGGL(indexKernel, c.grid, c.block, 0, nullptr, d));
  std::vector<unsigned> h(nBlocks * nItems);
  VEK_REQUIRE(vekMemcpy(h.data(), d, h.size() * sizeof(unsigned), vekMemcpyDeviceToHost));
  // Blocks have fewer than 1000 work-items, so b * 1000 + i is different for each pair. In the
  // first grid, block 2 and item 5 meet at index 2 * 24 + 5 = 53 with the value 2005.
  for (unsigned b = 0; b < nBlocks; ++b)
    for (unsigned i = 0; i < nItems; ++i) REQUIRE(h[b * nItems + i] == b * 1000 + i);
  VEK_REQUIRE(vekFree(d));
}

// Run with VEK_EMU_SHARED_FILL=1 (CTest runtime.shared-fill).
TEST_CASE("With the fill setting, dynamic shared memory reads 0xA5 before a block writes it",
          "[.shared-fill]") {
  // The kernels write 7 after reading, so a block that saw an earlier
  // block's memory instead of the pattern shows.
  const unsigned blocks = 200, items = 64;
  // The as<> names one function pointer type for the generator, so that both kernels can be listed
  // as values.
  auto kernel = GENERATE(as<void (*)(unsigned*)>{}, readSharedFirst, readSharedFirstOnFibers);
  unsigned* d;
  VEK_REQUIRE(vekMalloc(&d, blocks * items * sizeof(unsigned)));
  // The second round starts after the first has written its 7s, so memory that is reused between
  // launches must be filled again.
  for (int round = 0; round < 2; ++round) {
    VEK_REQUIRE(vekLaunchKernelGGL(kernel, dim3(blocks), dim3(items), items * sizeof(unsigned), nullptr, d));
    std::vector<unsigned> h(blocks * items);
    VEK_REQUIRE(vekMemcpy(h.data(), d, h.size() * sizeof(unsigned), vekMemcpyDeviceToHost));
    // The byte 0xA5 repeated over the four bytes of an unsigned.
    for (unsigned i = 0; i < h.size(); ++i) REQUIRE(h[i] == 0xA5A5A5A5u);
  }
  VEK_REQUIRE(vekFree(d));
}

// 512 blocks of 256 give 131072 work-items for 1000000 elements. That is seven full strides and a
// remainder of 82496, so the last stride has to stop part of the way through.
TEST_CASE("A grid-stride kernel covers a million elements exactly", "[execution]") {
  const unsigned long n = 1000000;
  std::vector<float> in(n), out(n);
  for (unsigned long i = 0; i < n; ++i) in[i] = static_cast<float>(i) + 1.618f;
  float *din, *dout;
  VEK_REQUIRE(vekMalloc(&din, n * sizeof(float)));
  VEK_REQUIRE(vekMalloc(&dout, n * sizeof(float)));
  VEK_REQUIRE(vekMemcpy(din, in.data(), n * sizeof(float), vekMemcpyHostToDevice));
  VEK_REQUIRE(vekLaunchKernelGGL(squareKernel, dim3(512), dim3(256), 0, nullptr, dout, din, n));
  VEK_REQUIRE(vekMemcpy(out.data(), dout, n * sizeof(float), vekMemcpyDeviceToHost));
  // Exact equality is intended: the kernel's product must round to the same float as the host's.
  for (unsigned long i = 0; i < n; ++i) REQUIRE(out[i] == in[i] * in[i]);
  VEK_REQUIRE(vekFree(din));
  VEK_REQUIRE(vekFree(dout));
}

// A char, a double, an int and a pointer in a row need padding between them; with natural
// alignment on x86-64 they lie at offsets 0, 8, 16 and 24.
TEST_CASE("Arguments of mixed sizes reach the kernel at their offsets", "[execution]") {
  long long* d;
  VEK_REQUIRE(vekMalloc(&d, 3 * sizeof(long long)));
  VEK_REQUIRE(vekLaunchKernelGGL(mixedArgs, dim3(1), dim3(1), 0, nullptr, 'x', 2.5, -7, d));
  long long h[3];
  VEK_REQUIRE(vekMemcpy(h, d, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[0] == 'x');
  // The result slots hold whole numbers, so the double 2.5 is expected back as 10, four times its
  // value.
  CHECK(h[1] == 10);
  CHECK(h[2] == -7);
  VEK_REQUIRE(vekFree(d));
}

// Launches kernels whose work-items do not all arrive at the same barrier. The runtime has to
// notice that the waiting ones can no longer be released and fail the launch.
TEST_CASE("Divergent barriers end the launch with an error instead of hanging", "[execution]") {
  struct Case {
    const char* name;
    void (*kernel)();
  };
  const Case c = GENERATE(Case{"work-item 0 skips the barrier", divergentBarrier},
                          Case{"work-item 1 leaves while the others wait", lateBarrier});
  INFO(c.name);
  // Combined with the two kernels, this makes four runs, each with three blocks.
  const unsigned items = GENERATE(2u, 64u);
  VEK_REQUIRE(vekLaunchKernelGGL(c.kernel, dim3(3), dim3(items), 0, nullptr));
  CHECK(vekDeviceSynchronize() == vekErrorLaunchFailure);
  // The error is reported once; the device goes on working.
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, nullptr));
  VEK_REQUIRE(vekDeviceSynchronize());
}

// The exception must not leave the runtime's threads. It becomes an error of the stream, is handed
// out by the next synchronise, and the same stream then accepts new work.
TEST_CASE("An exception in a work-item fails its launch, and the process goes on", "[execution]") {
  int* touched;
  VEK_REQUIRE(vekMalloc(&touched, 16 * sizeof(int)));
  VEK_REQUIRE(vekMemset(touched, 0, 16 * sizeof(int)));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekLaunchKernelGGL(throwingKernel, dim3(1), dim3(16), 0, s, touched));
  CHECK(vekStreamSynchronize(s) == vekErrorLaunchFailure);
  // The failure was handed out by the call before, so this one must succeed.
  VEK_REQUIRE(vekStreamSynchronize(s));
  int h[16];
  VEK_REQUIRE(vekMemcpy(h, touched, sizeof h, vekMemcpyDeviceToHost));
  // Only slot 5 is checked; the test makes no demand on how many of the other work-items ran.
  CHECK(h[5] == 1);
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(4), dim3(4), 0, s));
  VEK_REQUIRE(vekStreamSynchronize(s));
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(touched));
}

// Each row breaks one limit, mostly by the smallest possible step. The launch must return the
// error itself, and the mark left at zero shows that no block ran.
TEST_CASE("Launches beyond the limits are refused before anything runs", "[execution]") {
  struct Case {
    const char* name;
    dim3 grid, block;
    size_t shared;
    vekError_t expected;
  };
  const Case c =
      GENERATE(Case{"1025 work-items", dim3(1), dim3(1025), 0, vekErrorInvalidConfiguration},
               Case{"1024 x 2 work-items", dim3(1), dim3(1024, 2), 0, vekErrorInvalidConfiguration},
               Case{"block z of 65", dim3(1), dim3(1, 1, 65), 0, vekErrorInvalidConfiguration},
               Case{"empty block", dim3(1), dim3(0), 0, vekErrorInvalidConfiguration},
               Case{"empty grid", dim3(0), dim3(1), 0, vekErrorInvalidConfiguration},
               Case{"grid y of 65536", dim3(1, 65536), dim3(1), 0, vekErrorInvalidConfiguration},
               Case{"65537 bytes of shared memory", dim3(1), dim3(1), 65537, vekErrorInvalidValue});
  INFO(c.name);
  int* marks;
  VEK_REQUIRE(vekMalloc(&marks, sizeof(int)));
  VEK_REQUIRE(vekMemset(marks, 0, sizeof(int)));
  // vekLaunchKernel takes an array of pointers to the argument values, so the entry is the address
  // of the pointer variable and not the pointer.
  void* args[] = {&marks};
  CHECK(vekLaunchKernel(reinterpret_cast<const void*>(&markBlocks), c.grid, c.block, args, c.shared,
                        nullptr) == c.expected);
  VEK_REQUIRE(vekDeviceSynchronize());
  // Starts at -1, so the check for 0 also fails if the copy writes nothing.
  int h = -1;
  VEK_REQUIRE(vekMemcpy(&h, marks, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h == 0);
  VEK_REQUIRE(vekFree(marks));
}

// Tries the exact boundary: with 4096 static bytes, 61440 dynamic bytes fill the 65536 and are
// accepted, while 61441 are refused.
TEST_CASE("Static plus dynamic shared memory must fit 64 KiB", "[execution]") {
  // reverseStatic declares 4 KiB of static shared memory.
  int* d;
  VEK_REQUIRE(vekMalloc(&d, 4096));
  void* args[] = {&d};
  const void* k = reinterpret_cast<const void*>(&reverseStatic);
  CHECK(vekLaunchKernel(k, dim3(1), dim3(1024), args, 65536 - 4096 + 1, nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekLaunchKernel(k, dim3(1), dim3(1024), args, 65536 - 4096, nullptr));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekFree(d));
}

TEST_CASE("The kernel's dynamic shared memory limit applies to its launches", "[execution]") {
  const void* k = reinterpret_cast<const void*>(&reverseDynamic);
  int *in, *out;
  VEK_REQUIRE(vekMalloc(&in, 256));
  VEK_REQUIRE(vekMalloc(&out, 256));
  int n = 64;
  void* args[] = {&in, &out, &n};
  // Sets the limit to what the kernel needs here, 64 ints of 4 bytes, so 256 must pass and 257
  // must fail.
  VEK_REQUIRE(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 256));
  CHECK(vekLaunchKernel(k, dim3(1), dim3(64), args, 257, nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekLaunchKernel(k, dim3(1), dim3(64), args, 256, nullptr));
  // The limit stays with the kernel, and other cases launch reverseDynamic with up to 4096 bytes,
  // so it is raised again. The launch above has already been accepted and is not affected.
  VEK_REQUIRE(vekFuncSetAttribute(k, vekFuncAttributeMaxDynamicSharedMemorySize, 65536));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekFree(in));
  VEK_REQUIRE(vekFree(out));
}

// Gives one wrong thing per call: no argument array, a null entry in it, an unknown or null
// kernel, an unknown flag, and an event that was not created by the runtime.
TEST_CASE("Launch arguments and handles are checked", "[execution]") {
  const void* k = reinterpret_cast<const void*>(&markBlocks);
  // Can stay null because none of these launches may reach the kernel.
  int* marks = nullptr;
  void* nullArg[] = {nullptr};
  CHECK(vekLaunchKernel(k, dim3(1), dim3(1), nullptr, 0, nullptr) == vekErrorInvalidValue);
  CHECK(vekLaunchKernel(k, dim3(1), dim3(1), nullArg, 0, nullptr) == vekErrorInvalidValue);
  int notAKernel = 0;
  void* args[] = {&marks};
  // The address of a host variable stands for a function that was not registered as a kernel.
  CHECK(vekLaunchKernel(&notAKernel, dim3(1), dim3(1), args, 0, nullptr) == vekErrorInvalidDeviceFunction);
  CHECK(vekLaunchKernel(nullptr, dim3(1), dim3(1), args, 0, nullptr) == vekErrorInvalidDeviceFunction);
  CHECK(vekExtLaunchKernel(k, dim3(1), dim3(1), args, 0, nullptr, nullptr, nullptr, 1) ==
        vekErrorInvalidValue);
  vekEvent_t bogus = reinterpret_cast<vekEvent_t>(&notAKernel);
  CHECK(vekExtLaunchKernel(k, dim3(1), dim3(1), args, 0, nullptr, bogus, nullptr, 0) ==
        vekErrorInvalidHandle);
}

// Pushes two configurations and pops them in reverse order, then leaves one on this thread's stack
// while another thread tries to pop.
TEST_CASE("The launch configuration stack is per thread and last in, first out", "[execution]") {
  dim3 g, b;
  size_t shared = 0;
  vekStream_t s = nullptr;
  CHECK(__vekPopCallConfiguration(&g, &b, &shared, &s) == vekErrorMissingConfiguration);
  VEK_REQUIRE(__vekPushCallConfiguration(dim3(1, 2, 3), dim3(4, 5, 6), 7, nullptr));
  VEK_REQUIRE(__vekPushCallConfiguration(dim3(8), dim3(9), 10, nullptr));
  VEK_REQUIRE(__vekPopCallConfiguration(&g, &b, &shared, &s));
  // The inner parentheses are needed, as Catch2 cannot take apart an expression joined with &&.
  CHECK((g.x == 8 && b.x == 9 && shared == 10));
  VEK_REQUIRE(__vekPopCallConfiguration(&g, &b, &shared, &s));
  CHECK((g.x == 1 && g.y == 2 && g.z == 3 && b.x == 4 && b.y == 5 && b.z == 6 && shared == 7));
  CHECK(__vekPopCallConfiguration(&g, &b, &shared, &s) == vekErrorMissingConfiguration);
  VEK_REQUIRE(__vekPushCallConfiguration(dim3(2), dim3(3), 0, nullptr));
  vekError_t other = vekSuccess;
  // This thread's stack holds an entry at this moment, so a shared stack would let the pop
  // succeed. The null outputs are of no concern when there is nothing to pop.
  std::thread([&] { other = __vekPopCallConfiguration(nullptr, nullptr, nullptr, nullptr); }).join();
  CHECK(other == vekErrorMissingConfiguration);
  // The entry must still be here, which shows that the other thread's pop did not remove it.
  VEK_REQUIRE(__vekPopCallConfiguration(&g, &b, &shared, &s));
  CHECK((g.x == 2 && b.x == 3));
}

TEST_CASE("A work-item throwing around barriers ends its launch, and the suspended ones are unwound",
          "[execution]") {
  // Passed on to the kernel to choose the side of the barrier on which it throws: 0 for before, 1
  // for after.
  const int when = GENERATE(0, 1);
  CAPTURE(when);
  int* passed;
  VEK_REQUIRE(vekMalloc(&passed, sizeof(int)));
  VEK_REQUIRE(vekMemset(passed, 0, sizeof(int)));
  VEK_REQUIRE(vekLaunchKernelGGL(throwAroundBarrier, dim3(1), dim3(16), 0, nullptr, when, passed));
  CHECK(vekDeviceSynchronize() == vekErrorLaunchFailure);
  int h = -1;
  VEK_REQUIRE(vekMemcpy(&h, passed, sizeof h, vekMemcpyDeviceToHost));
  // Before: nobody passes the first barrier. After: work-items 0 to 3 of the
  // second round ran when 3 threw.
  CHECK(h == (when == 0 ? 0 : 4));
  VEK_REQUIRE(vekDeviceSynchronize());
  VEK_REQUIRE(vekFree(passed));
}

// Lets a launch fail on stream a and then synchronises b, which must succeed. The error has to
// wait for a, and is handed out there once.
TEST_CASE("A failure stays with its stream until that stream is synchronised", "[execution]") {
  int* touched;
  VEK_REQUIRE(vekMalloc(&touched, 16 * sizeof(int)));
  vekStream_t a, b;
  VEK_REQUIRE(vekStreamCreateWithFlags(&a, vekStreamNonBlocking));
  VEK_REQUIRE(vekStreamCreateWithFlags(&b, vekStreamNonBlocking));
  // The buffer is left uninitialised, as it only has to be a valid target; its contents are not
  // looked at.
  VEK_REQUIRE(vekLaunchKernelGGL(throwingKernel, dim3(1), dim3(16), 0, a, touched));
  VEK_REQUIRE(vekLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, b));
  VEK_REQUIRE(vekStreamSynchronize(b));
  CHECK(vekStreamSynchronize(a) == vekErrorLaunchFailure);
  VEK_REQUIRE(vekStreamSynchronize(a));
  VEK_REQUIRE(vekStreamDestroy(a));
  VEK_REQUIRE(vekStreamDestroy(b));
  VEK_REQUIRE(vekFree(touched));
}

TEST_CASE("Large grids run every work-item once", "[execution]") {
  struct Case {
    dim3 grid, block;
  };
  // The totals are 100000, 126000, 3072 and 196605 work-items. The last grid uses 65535, the
  // largest y extent, as 65536 is refused.
  const Case c = GENERATE(Case{dim3(100000), dim3(1)}, Case{dim3(1000, 3, 2), dim3(7, 3)},
                          Case{dim3(3), dim3(1024)}, Case{dim3(3, 65535), dim3(1)});
  unsigned long long* count;
  VEK_REQUIRE(vekMalloc(&count, sizeof *count));
  VEK_REQUIRE(vekMemset(count, 0, sizeof *count));
  VEK_REQUIRE(vekLaunchKernelGGL(countItems, c.grid, c.block, 0, nullptr, count));
  unsigned long long h = 0;
  VEK_REQUIRE(vekMemcpy(&h, count, sizeof h, vekMemcpyDeviceToHost));
  // The leading 1ull makes the whole product 64 bits wide, where the unsigned extents alone would
  // be multiplied in 32 bits.
  const unsigned long long expected =
      1ull * c.grid.x * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
  CHECK(h == expected);
  VEK_REQUIRE(vekFree(count));
}

// Copies straight from a device variable by its name. The runtime has to know the variable's
// address and its size, so as to refuse a range that leaves it.
TEST_CASE("Device variables of the executable are device memory for copies", "[execution]") {
  int h[8] = {};
  VEK_REQUIRE(vekMemcpy(h, deviceTable, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[7] == 8);
  // Starting one int later, the same 32 bytes would end 4 bytes past the table.
  CHECK(vekMemcpy(h, deviceTable + 1, sizeof h, vekMemcpyDeviceToHost) == vekErrorInvalidValue);
  // The table is device memory but was not handed out by vekMalloc, so it cannot be freed.
  CHECK(vekFree(deviceTable) == vekErrorInvalidDevicePointer);
}

TEST_CASE("Large and over-aligned arguments are copied intact", "[execution]") {
  BigArg big;
  for (int i = 0; i < 100; ++i) big.v[i] = i;
  AlignedArg aligned{{1.25, 2.75}};
  long long* d;
  VEK_REQUIRE(vekMalloc(&d, 4 * sizeof(long long)));
  VEK_REQUIRE(vekLaunchKernelGGL(bigArgs, dim3(2), dim3(3), 0, nullptr, 'z', big, aligned, d));
  big.v[0] = 1000;  // the launch took a copy
  long long h[4];
  VEK_REQUIRE(vekMemcpy(h, d, sizeof h, vekMemcpyDeviceToHost));
  CHECK(h[0] == 'z');
  // The sum of 0 to 99. If the launch had kept a reference to big, the change to v[0] could have
  // made it 5950.
  CHECK(h[1] == 4950);
  // 1.25 + 2.75, both exact in binary, so the whole number is reached without rounding.
  CHECK(h[2] == 4);
  CHECK(h[3] == 0);
  VEK_REQUIRE(vekFree(d));
}

// Mixes launches that finish, throw and diverge, with changing block sizes, so that fibers left
// suspended by a failed launch are followed at once by work that must be right. A fiber that kept
// old state would spoil a later sum or reversal.
TEST_CASE("Fibers stay usable across launches that end normally, throw or diverge", "[execution]") {
  unsigned* sums;
  int *passed, *data;
  VEK_REQUIRE(vekMalloc(&sums, 8 * sizeof(unsigned)));
  VEK_REQUIRE(vekMalloc(&passed, sizeof(int)));
  VEK_REQUIRE(vekMalloc(&data, 1024 * sizeof(int)));
  std::vector<int> h(1024);
  for (int round = 0; round < 12; ++round) {
    CAPTURE(round);
    // Cycles through 1024, 16 and 200 work-items. Together with round % 2 below, the pattern
    // repeats after six rounds, so twelve rounds meet each pairing twice.
    const unsigned items = round % 3 == 0 ? 1024u : round % 3 == 1 ? 16u : 200u;
    VEK_REQUIRE(vekLaunchKernelGGL(blockSum, dim3(8), dim3(items), 0, nullptr, sums));
    unsigned s[8];
    VEK_REQUIRE(vekMemcpy(s, sums, sizeof s, vekMemcpyDeviceToHost));
    for (unsigned v : s) REQUIRE(v == items * (items - 1) / 2);
    VEK_REQUIRE(vekLaunchKernelGGL(throwAroundBarrier, dim3(2), dim3(16), 0, nullptr, round % 2, passed));
    // Takes this failure before the next launch, so that the second synchronise reports the
    // divergence and not the exception.
    REQUIRE(vekDeviceSynchronize() == vekErrorLaunchFailure);
    VEK_REQUIRE(vekLaunchKernelGGL(lateBarrier, dim3(1), dim3(items), 0, nullptr));
    REQUIRE(vekDeviceSynchronize() == vekErrorLaunchFailure);
    // The values shift with the round, so data left over from an earlier one fails: in round 3,
    // h[0] must come back as 3 + 1023 = 1026.
    std::iota(h.begin(), h.end(), round);
    VEK_REQUIRE(vekMemcpy(data, h.data(), 4096, vekMemcpyHostToDevice));
    VEK_REQUIRE(vekLaunchKernelGGL(reverseStatic, dim3(1), dim3(1024), 0, nullptr, data));
    VEK_REQUIRE(vekMemcpy(h.data(), data, 4096, vekMemcpyDeviceToHost));
    for (int i = 0; i < 1024; ++i) REQUIRE(h[i] == round + 1023 - i);
  }
  VEK_REQUIRE(vekFree(sums));
  VEK_REQUIRE(vekFree(passed));
  VEK_REQUIRE(vekFree(data));
}
