// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// Reading the attribute record of a kernel that is compiled into this
// executable. The kernel is never launched; the runtime reports what the
// kernel's registration told it.

#include <vek_test_common.hh>

// Same body as the attribute-setting test's kernel: a real kernel with two
// global pointers and no launch bounds, so the compiler's default maximum of
// 1024 work-items per block is what the runtime has to report.
__global__ void getAttrFn(float* a, float* b) {
  a[0] += 1.0f;
  b[0] += a[0];
}

// The record is value-initialised, so every field starts at zero: a runtime
// that claims success but writes nothing leaves maxThreadsPerBlock at 0 and
// fails the second assertion.
//
// The result code is kept and compared with REQUIRE instead of VEK_CHECK, so
// that a refusal shows both codes as integers rather than the runtime's text.
//
// Only maxThreadsPerBlock is looked at. Its exact value depends on the
// runtime's default for kernels without launch bounds; any non-zero value
// shows that the runtime filled the record from the kernel's registration.
//
// A failing first assertion ends the test before the record is read.
//
// The kernel is named by its host-side handle, the address of the kernel
// function, as every attribute operation of the runtime expects.
//
// Nothing is allocated and no device is selected: the current device of the
// process is used.
TEST_CASE("Unit_vekFuncGetAttributes_basic", "[function][level_2][module]") {
  vekFuncAttributes attr{};
  vekError_t r = vekFuncGetAttributes(&attr, reinterpret_cast<const void*>(&getAttrFn));
  REQUIRE(r == vekSuccess);
  REQUIRE(attr.maxThreadsPerBlock != 0);
}
