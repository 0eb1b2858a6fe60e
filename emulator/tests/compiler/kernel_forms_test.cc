// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Every kernel form vekcc registers, launched through the runtime: if
// registration named the wrong function or got the argument layout wrong,
// the results show it.
#include "kernel_forms.h"

#include <catch2/catch_test_macros.hpp>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Launches each kernel form on a small device buffer and compares the whole buffer with values
// worked out by hand. DeviceBuffer owns the device memory for one test and moves vectors in and
// out, and sync waits for the launches. A test writes its input, launches, calls sync and then
// reads. A kernel registered under the wrong function or with shifted arguments shows up as wrong
// numbers. The last test launches nothing and checks file name and line number instead.
template <typename T>
struct DeviceBuffer {
  explicit DeviceBuffer(size_t n) : count(n) { REQUIRE(vekMalloc(&ptr, n * sizeof(T)) == vekSuccess); }
  ~DeviceBuffer() { vekFree(ptr); }
  std::vector<T> read() const {
    std::vector<T> out(count);
    REQUIRE(vekMemcpy(out.data(), ptr, count * sizeof(T), vekMemcpyDeviceToHost) == vekSuccess);
    return out;
  }
  void write(const std::vector<T>& v) {
    REQUIRE(vekMemcpy(ptr, v.data(), v.size() * sizeof(T), vekMemcpyHostToDevice) == vekSuccess);
  }
  T* ptr = nullptr;
  size_t count;
};

void sync() {
  REQUIRE(vekDeviceSynchronize() == vekSuccess);
}

}  // namespace

TEST_CASE("kernel in a namespace", "[vekcc][kernels]") {
  DeviceBuffer<float> buf(8);
  buf.write({1, 2, 3, 4, 5, 6, 7, 8});
  REQUIRE(vekLaunchKernelGGL(forms::scale, dim3(1), dim3(8), 0, nullptr, buf.ptr, 3.0f) == vekSuccess);
  sync();
  CHECK(buf.read() == std::vector<float>{3, 6, 9, 12, 15, 18, 21, 24});
}

TEST_CASE("overloaded kernels are two kernels", "[vekcc][kernels]") {
  DeviceBuffer<int> ints(32);
  DeviceBuffer<float> floats(32);
  // The cast picks the overload, since the bare name fill is ambiguous. 2 blocks of 16 work-items
  // cover the 32 ints once each.
  REQUIRE(vekLaunchKernelGGL(static_cast<void (*)(int*, int)>(fill), dim3(2), dim3(16), 0, nullptr, ints.ptr,
                             7) == vekSuccess);
  // 4 blocks of 8 also make 32. The float overload adds 0.5, so 2.0 becomes 2.5, which tells the
  // two kernels apart and is exact in float.
  REQUIRE(vekLaunchKernelGGL(static_cast<void (*)(float*, float)>(fill), dim3(4), dim3(8), 0, nullptr,
                             floats.ptr, 2.0f) == vekSuccess);
  sync();
  CHECK(ints.read() == std::vector<int>(32, 7));
  CHECK(floats.read() == std::vector<float>(32, 2.5f));
}

TEST_CASE("explicit template instantiations", "[vekcc][kernels]") {
  DeviceBuffer<int> ints(5);
  DeviceBuffer<double> doubles(3);
  REQUIRE(vekLaunchKernelGGL(iota<int>, dim3(1), dim3(5), 0, nullptr, ints.ptr) == vekSuccess);
  REQUIRE(vekLaunchKernelGGL(iota<double>, dim3(1), dim3(3), 0, nullptr, doubles.ptr) == vekSuccess);
  sync();
  CHECK(ints.read() == std::vector<int>{0, 1, 2, 3, 4});
  CHECK(doubles.read() == std::vector<double>{0, 1, 2});
}

TEST_CASE("extern \"C\" kernel", "[vekcc][kernels]") {
  DeviceBuffer<int> a(4), b(4);
  a.write({9, 8, 7, 6});
  REQUIRE(vekLaunchKernelGGL(c_copy, dim3(1), dim3(4), 0, nullptr, a.ptr, b.ptr) == vekSuccess);
  sync();
  CHECK(b.read() == std::vector<int>{9, 8, 7, 6});
}

TEST_CASE("a kernel defined in a header and registered by two objects", "[vekcc][kernels]") {
  DeviceBuffer<int> buf(3);
  REQUIRE(vekLaunchKernelGGL(header_inline, dim3(1), dim3(3), 0, nullptr, buf.ptr) == vekSuccess);
  sync();
  CHECK(buf.read() == std::vector<int>{100, 101, 102});
}

TEST_CASE("device variable keeps its value between launches", "[vekcc][kernels]") {
  DeviceBuffer<int> before(1), after(1);
  REQUIRE(vekLaunchKernelGGL(read_counter, dim3(1), dim3(1), 0, nullptr, before.ptr) == vekSuccess);
  // Of the 12 work-items, just the one with both indices 0 adds, so the counter grows by 5 and not
  // by 60. Comparing with the earlier reading keeps the test independent of what the counter held
  // before.
  REQUIRE(vekLaunchKernelGGL(bump_counter, dim3(3), dim3(4), 0, nullptr, 5) == vekSuccess);
  REQUIRE(vekLaunchKernelGGL(read_counter, dim3(1), dim3(1), 0, nullptr, after.ptr) == vekSuccess);
  sync();
  CHECK(after.read()[0] == before.read()[0] + 5);
}

TEST_CASE("static shared memory is per block and counted", "[vekcc][kernels]") {
  std::vector<int> v(64);
  // Distinct multiples of 3, so a misplaced element is noticed: after the reversal element 0 must
  // be 63 * 3 = 189.
  for (int i = 0; i < 64; ++i) v[i] = i * 3;
  DeviceBuffer<int> buf(64);
  buf.write(v);
  REQUIRE(vekLaunchKernelGGL(reverse_tile, dim3(1), dim3(64), 0, nullptr, buf.ptr) == vekSuccess);
  sync();
  std::vector<int> expect(v.rbegin(), v.rend());
  CHECK(buf.read() == expect);

  vekFuncAttributes attr{};
  REQUIRE(vekFuncGetAttributes(&attr, reinterpret_cast<const void*>(reverse_tile)) == vekSuccess);
  CHECK(attr.sharedSizeBytes == 64 * sizeof(int));
  REQUIRE(vekFuncGetAttributes(&attr, reinterpret_cast<const void*>(c_copy)) == vekSuccess);
  CHECK(attr.sharedSizeBytes == 0);
  // c_copy declares no launch bounds, so it reports the general limit of 1024.
  CHECK(attr.maxThreadsPerBlock == 1024);
}

TEST_CASE("argument layout with padding", "[vekcc][kernels]") {
  DeviceBuffer<double> out(3);
  REQUIRE(vekLaunchKernelGGL(mixed_args, dim3(1), dim3(1), 0, nullptr, Mixed{'a', 2.25}, 'z', out.ptr) ==
          vekSuccess);
  sync();
  CHECK(out.read() == std::vector<double>{'a', 2.25, 'z'});

  // The same launch through the packed-pointer route sees the same layout.
  Mixed m{'b', -1.5};
  char tag = 'y';
  double* p = out.ptr;
  // Each entry is the address of an argument, so the pointer parameter is passed as the address of
  // p, not as p itself.
  void* args[] = {&m, &tag, &p};
  REQUIRE(vekLaunchKernel(reinterpret_cast<const void*>(mixed_args), dim3(1), dim3(1), args, 0, nullptr) ==
          vekSuccess);
  sync();
  CHECK(out.read() == std::vector<double>{'b', -1.5, 'y'});
}

TEST_CASE("the source keeps its own file name and line numbers", "[vekcc]") {
  const std::string file = kernel_forms_file();
  // The suffix is 15 characters long. With a shorter name, size() - 15 in the next check would
  // wrap around.
  CHECK(file.size() >= 15);
  CHECK(file.compare(file.size() - 15, 15, "kernel_forms.cc") == 0);
  std::ifstream src(VEKCC_TEST_SOURCE_DIR "/kernel_forms.cc");
  int line = 0, expected = 0;
  // The expected line is searched in the source itself, so edits to kernel_forms.cc need no change
  // here. The search ends after the first match.
  for (std::string l; std::getline(src, l) && !expected;)
    if (++line, l.find("return __LINE__;") != std::string::npos) expected = line;
  REQUIRE(expected > 0);
  CHECK(kernel_forms_line() == expected);
}
