// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Each fault injection breaks its behaviour, and only when it is on: CTest
// runs this program once without faults and once per fault, and every case
// expects the broken behaviour exactly when its fault is named in
// VEK_EMU_FAULT.
#include <catch2/catch_test_macros.hpp>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "kernels.h"
#include "test_util.h"

namespace {

const char* const kModule = VEK_RT_CODE_DIR "/rt_module.code";

// Fails in both directions: broken with the fault off, or intact with it on. CHECK rather than
// REQUIRE lets the case go on to release what it holds.
void expect(const char* fault, bool broken) {
  INFO("fault " << fault << (vektest::faultActive(fault) ? " is on" : " is off"));
  CHECK(broken == vektest::faultActive(fault));
}

}  // namespace

TEST_CASE("event-at-enqueue: the second start event includes the first kernel", "[fault]") {
  const int rate = vektest::wallClockRate();
  vekEvent_t a, b, c, d;
  for (vekEvent_t* e : {&a, &b, &c, &d}) VEK_REQUIRE(vekEventCreate(e));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // Two blocks each, so drop-last-block still leaves a kernel that sleeps.
  VEK_REQUIRE(vekExtLaunchKernelGGL(sleepKernel, dim3(2), dim3(1), 0, s, a, b, 0, rate, 200));
  // The second kernel is short: without the fault its events bracket 20 ms
  // against the first's 200, a margin that survives a loaded machine; with
  // it they also hold the first kernel's 200.
  VEK_REQUIRE(vekExtLaunchKernelGGL(sleepKernel, dim3(2), dim3(1), 0, s, c, d, 0, rate, 20));
  // Both kernels must have finished before the elapsed times are read.
  VEK_REQUIRE(vekStreamSynchronize(s));
  float first = 0, second = 0;
  VEK_REQUIRE(vekEventElapsedTime(&first, a, b));
  VEK_REQUIRE(vekEventElapsedTime(&second, c, d));
  // Roughly 20 >= 200 is false without the fault, and 220 >= 200 is true with it.
  expect("event-at-enqueue", second >= first);
  VEK_REQUIRE(vekStreamDestroy(s));
  for (vekEvent_t e : {a, b, c, d}) VEK_REQUIRE(vekEventDestroy(e));
}

TEST_CASE("untimed-elapsed-ok: elapsed time on untimed events succeeds", "[fault]") {
  vekEvent_t a, b;
  VEK_REQUIRE(vekEventCreateWithFlags(&a, vekEventDisableTiming));
  VEK_REQUIRE(vekEventCreateWithFlags(&b, vekEventDisableTiming));
  VEK_REQUIRE(vekExtLaunchKernelGGL(emptyKernel, dim3(1), dim3(1), 0, nullptr, a, b, 0));
  VEK_REQUIRE(vekDeviceSynchronize());
  float ms = 0;
  const vekError_t rc = vekEventElapsedTime(&ms, a, b);
  // Some other error would pass for the fault being off, so the two permitted codes are pinned
  // down first. The inner parentheses are needed because Catch2 can't take apart an || expression.
  CHECK((rc == vekSuccess || rc == vekErrorInvalidHandle));
  expect("untimed-elapsed-ok", rc == vekSuccess);
  VEK_REQUIRE(vekEventDestroy(a));
  VEK_REQUIRE(vekEventDestroy(b));
}

TEST_CASE("reject-bank-eight: eight-byte banks are refused", "[fault]") {
  const void* k = reinterpret_cast<const void*>(&reverseDynamic);
  // Four-byte banks must be accepted for the same kernel first, so that a refusal below comes from
  // the eight-byte size and not from the kernel pointer.
  VEK_REQUIRE(vekFuncSetSharedMemConfig(k, vekSharedMemBankSizeFourByte));
  expect("reject-bank-eight", vekFuncSetSharedMemConfig(k, vekSharedMemBankSizeEightByte) != vekSuccess);
}

TEST_CASE("barrier-noop: __syncthreads() does not wait", "[fault]") {
  const int n = 128;
  std::vector<int> h(n);
  std::iota(h.begin(), h.end(), 0);
  int *in, *out;
  VEK_REQUIRE(vekMalloc(&in, n * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&out, n * sizeof(int)));
  VEK_REQUIRE(vekMemcpy(in, h.data(), n * sizeof(int), vekMemcpyHostToDevice));
  // Two blocks doing the same work, so drop-last-block leaves one of them.
  VEK_REQUIRE(vekLaunchKernelGGL(reverseDynamic, dim3(2), dim3(n), n * sizeof(int), nullptr, in, out, n));
  VEK_REQUIRE(vekMemcpy(h.data(), out, n * sizeof(int), vekMemcpyDeviceToHost));
  bool wrong = false;
  // The input is 0 to 127 and the result should be its reverse, so h[0] is 127 and h[127] is 0.
  // One mismatch is enough. As i never equals 127 - i, an output equal to the input would be wrong
  // at every index.
  for (int i = 0; i < n; ++i) wrong |= h[i] != n - 1 - i;
  expect("barrier-noop", wrong);
  VEK_REQUIRE(vekFree(in));
  VEK_REQUIRE(vekFree(out));
}

TEST_CASE("no-managed-last: the last device reports no managed memory", "[fault]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n > 0);
  int first = -1, last = -1;
  VEK_REQUIRE(vekDeviceGetAttribute(&first, vekDeviceAttributeManagedMemory, 0));
  VEK_REQUIRE(vekDeviceGetAttribute(&last, vekDeviceAttributeManagedMemory, n - 1));
  vekDeviceProp_t p;
  VEK_REQUIRE(vekGetDeviceProperties(&p, n - 1));
  // The two ways of asking must agree whether or not the fault is on.
  CHECK(p.managedMemory == last);
  // With a single device, first and last describe the same one, which reports 0 under the fault,
  // so first is checked only when there are more.
  if (n > 1) CHECK(first == 1);
  expect("no-managed-last", last == 0);
}

TEST_CASE("stale-globals: a second load of a file reuses the first instance", "[fault]") {
  vekModule_t m;
  vekFunction_t f;
  vekDeviceptr_t p;
  size_t size;
  int v = -1;
  for (int round = 0; round < 2; ++round) {
    VEK_REQUIRE(vekModuleLoad(&m, kModule));
    VEK_REQUIRE(vekModuleGetGlobal(&p, &size, m, "counter"));
    // Read before bump is launched, so v is what the load left in counter. The second round
    // overwrites the first round's value, and only that one is judged after the loop.
    VEK_REQUIRE(vekMemcpyDtoH(&v, p, sizeof v));
    VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
    VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
    VEK_REQUIRE(vekDeviceSynchronize());
    // Unloading may fail only while unload-fails is on; otherwise that fault's run would fail here
    // too, in a case that isn't about it.
    if (vekModuleUnload(m) != vekSuccess) REQUIRE(vektest::faultActive("unload-fails"));
  }
  // A fresh instance starts counter at 10 again; any other value in the second round shows what
  // the first round's bump left behind.
  expect("stale-globals", v != 10);
}

TEST_CASE("ignore-extra: module launches ignore the extra-argument block", "[fault]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "copy"));
  float *a, *b;
  VEK_REQUIRE(vekMalloc(&a, 64 * sizeof(float)));
  VEK_REQUIRE(vekMalloc(&b, 64 * sizeof(float)));
  // The argument block holds the two pointers back to back, in the order the kernel takes them.
  // Its size is handed over by address, so both buf and size must stay alive through the launch
  // call.
  void* buf[2] = {a, b};
  size_t size = sizeof buf;
  void* extra[] = {VEK_LAUNCH_PARAM_BUFFER_POINTER, buf, VEK_LAUNCH_PARAM_BUFFER_SIZE, &size,
                   VEK_LAUNCH_PARAM_END};
  // The kernel parameter array is null, so extra is the only source of arguments. The code is kept
  // rather than required, because failure is the expected result under the fault.
  const vekError_t rc = vekModuleLaunchKernel(f, 1, 1, 1, 64, 1, 1, 0, nullptr, nullptr, extra);
  VEK_REQUIRE(vekDeviceSynchronize());
  expect("ignore-extra", rc != vekSuccess);
  VEK_REQUIRE(vekFree(a));
  VEK_REQUIRE(vekFree(b));
  if (vekModuleUnload(m) != vekSuccess) REQUIRE(vektest::faultActive("unload-fails"));
}

TEST_CASE("max-threads-zero: attributes report no work-items per block", "[fault]") {
  // Zeroed first, so a call that succeeds without filling in the field reads as 0 and fails the
  // run without the fault.
  vekFuncAttributes a{};
  VEK_REQUIRE(vekFuncGetAttributes(&a, reinterpret_cast<const void*>(&emptyKernel)));
  expect("max-threads-zero", a.maxThreadsPerBlock == 0);
}

TEST_CASE("reject-carveout: the carve-out attribute is refused", "[fault]") {
  const vekError_t rc = vekFuncSetAttribute(reinterpret_cast<const void*>(&emptyKernel),
                                            vekFuncAttributePreferredSharedMemoryCarveout, 0);
  expect("reject-carveout", rc != vekSuccess);
}

TEST_CASE("multi-first-only and drop-last-block: multi-device launches lose work", "[fault]") {
  int n = 0;
  VEK_REQUIRE(vekGetDeviceCount(&n));
  REQUIRE(n >= 2);
  constexpr int kBlocks = 8;
  int* marks[2];
  vekStream_t streams[2];
  std::vector<vekLaunchParams> list(2);
  void* args[2][1];
  for (int i = 0; i < 2; ++i) {
    // Selected before the stream and buffer are created, so that each pair belongs to its own
    // device.
    VEK_REQUIRE(vekSetDevice(i));
    VEK_REQUIRE(vekStreamCreateWithFlags(&streams[i], vekStreamNonBlocking));
    VEK_REQUIRE(vekMalloc(&marks[i], kBlocks * sizeof(int)));
    // A block that never runs leaves its 0 behind, which is what the checks at the end look for.
    VEK_REQUIRE(vekMemset(marks[i], 0, kBlocks * sizeof(int)));
    // The argument array holds the address of each argument, here that of the pointer marks[i],
    // not the pointer itself.
    args[i][0] = &marks[i];
    list[i] = vekLaunchParams{
        reinterpret_cast<const void*>(&markBlocks), dim3(kBlocks), dim3(32), args[i], 0, streams[i]};
  }
  VEK_REQUIRE(vekExtLaunchMultiKernelMultiDevice(list.data(), 2, 0));
  int h[2][kBlocks];
  for (int i = 0; i < 2; ++i) {
    VEK_REQUIRE(vekStreamSynchronize(streams[i]));
    VEK_REQUIRE(vekMemcpy(h[i], marks[i], sizeof h[i], vekMemcpyDeviceToHost));
    VEK_REQUIRE(vekStreamDestroy(streams[i]));
    VEK_REQUIRE(vekFree(marks[i]));
  }
  VEK_REQUIRE(vekSetDevice(0));
  // Block 0 of the first device runs under either fault, so it is checked outright; a launch that
  // did nothing at all can't pass for one of them.
  CHECK(h[0][0] == 1);
  // Each fault is read where the other has no effect: block 0 on the second device is not the last
  // block, and block 7 below is on the first device, which multi-first-only still launches.
  expect("multi-first-only", h[1][0] == 0);
  expect("drop-last-block", h[0][kBlocks - 1] == 0);
}

TEST_CASE("unload-fails: module unload reports failure", "[fault]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule));
  expect("unload-fails", vekModuleUnload(m) != vekSuccess);
}

// The runtime's list of faults (faults.def, which the runtime and the
// runtime.fault.* tests are built from) and the suite's fault matrix name
// the same faults in the same order.
TEST_CASE("The fault matrix names exactly the runtime's faults", "[.names]") {
  std::vector<std::string> runtime, matrix;
  std::ifstream defs(VEK_RT_FAULT_DEFS);
  REQUIRE(defs);
  for (std::string line; std::getline(defs, line);) {
    if (line.rfind("VEK_FAULT(", 0) != 0) continue;
    // Takes the name between the first two quotes. Without an opening quote, open is npos and open
    // + 1 wraps to 0, so the second search finds nothing either and the REQUIRE stops the case.
    const size_t open = line.find('"');
    const size_t close = line.find('"', open + 1);
    REQUIRE(close != std::string::npos);
    runtime.push_back(line.substr(open + 1, close - open - 1));
  }
  std::ifstream rows(VEK_RT_FAULT_MATRIX);
  REQUIRE(rows);
  // A row's name is all that comes before its first '|', or the whole line if there is none.
  // Nothing is trimmed, so a space before the '|' would count as a difference.
  for (std::string line; std::getline(rows, line);)
    if (!line.empty() && line[0] != '#') matrix.push_back(line.substr(0, line.find('|')));
  // Two empty lists would compare equal, so the definitions must have yielded at least one name.
  CHECK(!runtime.empty());
  CHECK(matrix == runtime);
}
