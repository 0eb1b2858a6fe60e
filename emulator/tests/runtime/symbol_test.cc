// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Symbol copies and look-ups: the executable's __constant__, __device__ and
// __managed__ variables and a loaded module's globals.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "host_api_kernels.h"
#include "test_util.h"

namespace {

const std::string kModule = VEK_RT_CODE_DIR "/rt_module.code";

}  // namespace

TEST_CASE("Kernels see what the host copies to symbols and the host reads what they leave",
          "[memory][symbol]") {
  // Symbols keep their contents from one test case to the next, so the three that the checks below
  // depend on are written before the launch. cCoeffs is an array and decays to a pointer, while
  // the scalars go through VEK_SYMBOL.
  const int coeffs[4] = {2, 3, 4, 5};
  VEK_REQUIRE(vekMemcpyToSymbol(cCoeffs, coeffs, sizeof coeffs));
  const int offset = 100;
  VEK_REQUIRE(vekMemcpyToSymbol(VEK_SYMBOL(dOffset), &offset, sizeof offset, 0, vekMemcpyHostToDevice));
  const int zero = 0;
  VEK_REQUIRE(vekMemcpyToSymbol(VEK_SYMBOL(mCount), &zero, sizeof zero, 0, vekMemcpyDefault));
  constexpr int n = 64;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = i;
  int *dIn, *dOut;
  VEK_REQUIRE(vekMalloc(&dIn, n * sizeof(int)));
  VEK_REQUIRE(vekMalloc(&dOut, n * sizeof(int)));
  VEK_REQUIRE(vekMemcpy(dIn, in.data(), n * sizeof(int), vekMemcpyHostToDevice));
  // Two blocks of 32 work-items make 64, one for each of the n elements.
  VEK_REQUIRE(vekLaunchKernelGGL(applyCoeffs, dim3(2), dim3(32), 0, nullptr, dIn, dOut, n));
  VEK_REQUIRE(vekDeviceSynchronize());
  std::vector<int> out(n);
  VEK_REQUIRE(vekMemcpy(out.data(), dOut, n * sizeof(int), vekMemcpyDeviceToHost));
  for (int i = 0; i < n; ++i) {
    INFO("element " << i);
    // The coefficient is chosen by the index modulo 4: for i = 6 it is coeffs[2] = 4, so the
    // kernel must leave 6 * 4 + 100 = 124.
    CHECK(out[i] == i * coeffs[i % 4] + offset);
  }
  int count = -1;
  VEK_REQUIRE(vekMemcpyFromSymbol(&count, VEK_SYMBOL(mCount), sizeof count));
  CHECK(count == n);
  CHECK(mCount == n);  // managed: the host reads it in place
  // One element, through the offset, and into device memory.
  VEK_REQUIRE(vekMemcpyToSymbol(cCoeffs, dIn + 7, sizeof(int), 2 * sizeof(int), vekMemcpyDeviceToDevice));
  int back[4] = {};
  VEK_REQUIRE(vekMemcpyFromSymbol(dOut, cCoeffs, sizeof back, 0, vekMemcpyDeviceToDevice));
  VEK_REQUIRE(vekMemcpy(back, dOut, sizeof back, vekMemcpyDeviceToHost));
  CHECK(back[0] == 2);
  // dIn[7] holds 7 and byte offset 8 is element 2, so the 4 there is replaced while elements 0 and
  // 3 keep 2 and 5.
  CHECK(back[2] == 7);
  CHECK(back[3] == 5);
  VEK_REQUIRE(vekFree(dIn));
  VEK_REQUIRE(vekFree(dOut));
}

TEST_CASE("Symbol addresses and sizes", "[memory][symbol]") {
  void* p = nullptr;
  size_t size = 0;
  VEK_REQUIRE(vekGetSymbolAddress(&p, cCoeffs));
  // A symbol's device address is the address of the host variable itself.
  CHECK(p == static_cast<const void*>(cCoeffs));
  VEK_REQUIRE(vekGetSymbolSize(&size, cCoeffs));
  CHECK(size == sizeof cCoeffs);
  VEK_REQUIRE(vekGetSymbolSize(&size, VEK_SYMBOL(mCount)));
  CHECK(size == sizeof(int));
  CHECK(vekGetSymbolAddress(nullptr, cCoeffs) == vekErrorInvalidValue);
  CHECK(vekGetSymbolSize(nullptr, cCoeffs) == vekErrorInvalidValue);
  // A symbol is found by its start address alone: a stack variable is none, and one element into
  // cCoeffs is refused although it lies inside the variable.
  int onStack = 0;
  CHECK(vekGetSymbolAddress(&p, &onStack) == vekErrorInvalidSymbol);
  CHECK(vekGetSymbolSize(&size, cCoeffs + 1) == vekErrorInvalidSymbol);
}

// Each row is tried in both directions, with the symbol once as destination and once as source,
// and both must give the same result. The two buffers are larger than the largest size in the
// table, 17 bytes, so a size error can come only from the symbol's own range.
TEST_CASE("Symbol copies check the symbol, the range and the direction", "[memory][symbol]") {
  int* dev;
  VEK_REQUIRE(vekMalloc(&dev, 64));
  int host[8] = {};
  int onStack = 0;
  struct Case {
    const char* what;
    const void* symbol;
    size_t size;
    size_t offset;
    int kind;  // into the symbol; from it, the mirrored direction
    bool deviceSide;
    vekError_t expected;
  };
  const int to = vekMemcpyHostToDevice;
  // cCoeffs has 16 bytes, and a copy fits when offset plus size is at most 16: 4 at 12 ends at 16,
  // 4 at 13 ends at 17. An empty copy may start at 16 but not at 17. In the wrapping row, SIZE_MAX
  // - 3 plus 8 comes to 4, which a plain sum would accept.
  const Case cases[] = {
      Case{"whole variable", cCoeffs, 16, 0, to, false, vekSuccess},
      Case{"nothing at the end", cCoeffs, 0, 16, to, false, vekSuccess},
      Case{"the last element", cCoeffs, 4, 12, to, false, vekSuccess},
      Case{"one byte past the end", cCoeffs, 4, 13, to, false, vekErrorInvalidValue},
      Case{"offset past the end", cCoeffs, 0, 17, to, false, vekErrorInvalidValue},
      Case{"size past the end", cCoeffs, 17, 0, to, false, vekErrorInvalidValue},
      Case{"offset that wraps", cCoeffs, 8, SIZE_MAX - 3, to, false, vekErrorInvalidValue},
      Case{"null symbol", nullptr, 4, 0, to, false, vekErrorInvalidSymbol},
      Case{"host variable", &onStack, 4, 0, to, false, vekErrorInvalidSymbol},
      Case{"device allocation", dev, 4, 0, to, false, vekErrorInvalidSymbol},
      Case{"inside a variable", cCoeffs + 1, 4, 0, to, false, vekErrorInvalidSymbol},
      Case{"device to device", cCoeffs, 16, 0, vekMemcpyDeviceToDevice, true, vekSuccess},
      Case{"host memory as the device side", cCoeffs, 16, 0, vekMemcpyDeviceToDevice, false,
           vekErrorInvalidDevicePointer},
      Case{"host to host", cCoeffs, 16, 0, vekMemcpyHostToHost, false, vekErrorInvalidMemcpyDirection},
      Case{"no such kind", cCoeffs, 16, 0, 9, false, vekErrorInvalidMemcpyDirection}};
  // Catch2 runs the whole test case again for each generated value, so dev is allocated and freed
  // once per pass.
  const bool async = GENERATE(false, true);
  for (const Case& c : cases) {
    INFO(c.what << (async ? ", asynchronous" : ""));
    void* other = c.deviceSide ? static_cast<void*>(dev) : static_cast<void*>(host);
    // The direction out of the symbol that mirrors the one into it.
    int fromKind = c.kind;
    if (c.kind == vekMemcpyHostToDevice) fromKind = vekMemcpyDeviceToHost;
    const auto toK = static_cast<vekMemcpyKind>(c.kind);
    const auto fromK = static_cast<vekMemcpyKind>(fromKind);
    if (async) {
      // Asynchronous copies report bad arguments from the call itself, not from the later
      // synchronise, which must succeed for every row.
      CHECK(vekMemcpyToSymbolAsync(c.symbol, other, c.size, c.offset, toK, nullptr) == c.expected);
      CHECK(vekMemcpyFromSymbolAsync(other, c.symbol, c.size, c.offset, fromK, nullptr) == c.expected);
      // Accepted copies may still be queued, and the next row uses the same buffers.
      VEK_REQUIRE(vekStreamSynchronize(nullptr));
    } else {
      CHECK(vekMemcpyToSymbol(c.symbol, other, c.size, c.offset, toK) == c.expected);
      CHECK(vekMemcpyFromSymbol(other, c.symbol, c.size, c.offset, fromK) == c.expected);
    }
  }
  // The wrong direction for each way.
  CHECK(vekMemcpyToSymbol(cCoeffs, host, 4, 0, vekMemcpyDeviceToHost) == vekErrorInvalidMemcpyDirection);
  CHECK(vekMemcpyFromSymbol(host, cCoeffs, 4, 0, vekMemcpyHostToDevice) == vekErrorInvalidMemcpyDirection);
  CHECK(vekMemcpyToSymbol(cCoeffs, nullptr, 4) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(dev));
  const int ones[4] = {1, 1, 1, 1};
  VEK_REQUIRE(vekMemcpyToSymbol(cCoeffs, ones, sizeof ones));
}

TEST_CASE("Asynchronous symbol copies run in stream order; pageable sources are read at the call",
          "[memory][symbol][stream]") {
  const int rate = vektest::wallClockRate();
  int *open, *opened;
  VEK_REQUIRE(vekMallocManaged(&open, sizeof(int)));
  VEK_REQUIRE(vekMallocManaged(&opened, sizeof(int)));
  *open = 0;
  *opened = 0;
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  // The gate kernel holds the stream until openGate, so the copies queued after it cannot run yet.
  VEK_REQUIRE(vekLaunchKernelGGL(gate, dim3(1), dim3(1), 0, s, open, opened, rate));
  int v = 41;
  VEK_REQUIRE(vekMemcpyToSymbolAsync(VEK_SYMBOL(dOffset), &v, sizeof v, 0, vekMemcpyHostToDevice, s));
  v = -1;  // the copy has its bytes already
  int back = 0;
  // back is written only when the queued copy runs, so it must stay alive until the synchronise.
  VEK_REQUIRE(vekMemcpyFromSymbolAsync(&back, VEK_SYMBOL(dOffset), sizeof back, 0, vekMemcpyDeviceToHost, s));
  // Neither copy ran: both wait behind the closed gate.
  CHECK(back == 0);
  openGate(open);
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(*opened == 1);
  // 41 shows two things: the first copy took v before it became -1, and the second ran after the
  // first.
  CHECK(back == 41);
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(open));
  VEK_REQUIRE(vekFree(opened));
  const int zero = 0;
  VEK_REQUIRE(vekMemcpyToSymbol(VEK_SYMBOL(dOffset), &zero, sizeof zero));
}

TEST_CASE("A module's globals are symbols while the module is loaded", "[memory][symbol][module]") {
  vekModule_t m;
  VEK_REQUIRE(vekModuleLoad(&m, kModule.c_str()));
  vekDeviceptr_t table;
  size_t bytes = 0;
  VEK_REQUIRE(vekModuleGetGlobal(&table, &bytes, m, "table"));
  size_t size = 0;
  VEK_REQUIRE(vekGetSymbolSize(&size, table));
  CHECK(size == bytes);
  CHECK(size == 4 * sizeof(double));
  void* addr = nullptr;
  VEK_REQUIRE(vekGetSymbolAddress(&addr, table));
  CHECK(addr == table);
  const double v = 9.25;
  // Byte offset 24 is the last of four doubles; element 0 keeps the 1.5 that came with the module.
  VEK_REQUIRE(vekMemcpyToSymbol(table, &v, sizeof v, 3 * sizeof(double)));
  double all[4] = {};
  VEK_REQUIRE(vekMemcpyFromSymbol(all, table, sizeof all));
  CHECK(all[0] == 1.5);
  CHECK(all[3] == 9.25);
  CHECK(vekMemcpyToSymbol(table, &v, sizeof v, 4 * sizeof(double)) == vekErrorInvalidValue);
  // The kernel sees the module's own variable.
  vekDeviceptr_t counter;
  VEK_REQUIRE(vekModuleGetGlobal(&counter, &bytes, m, "counter"));
  const int start = 30;
  VEK_REQUIRE(vekMemcpyToSymbol(counter, &start, sizeof start));
  vekFunction_t f;
  VEK_REQUIRE(vekModuleGetFunction(&f, m, "bump"));
  // One work-item on the null stream takes counter from 30 to 31. Nothing here synchronises, so
  // the test relies on the copy below to wait for the launch.
  VEK_REQUIRE(vekModuleLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
  int after = 0;
  VEK_REQUIRE(vekMemcpyFromSymbol(&after, counter, sizeof after));
  CHECK(after == 31);
  VEK_REQUIRE(vekModuleUnload(m));
  // table and counter still hold their old addresses, but unloading removed them as symbols, so
  // copies and look-ups alike report an invalid symbol.
  CHECK(vekMemcpyToSymbol(table, &v, sizeof v) == vekErrorInvalidSymbol);
  CHECK(vekMemcpyFromSymbol(all, table, sizeof v) == vekErrorInvalidSymbol);
  CHECK(vekGetSymbolSize(&size, table) == vekErrorInvalidSymbol);
  CHECK(vekGetSymbolAddress(&addr, counter) == vekErrorInvalidSymbol);
}
