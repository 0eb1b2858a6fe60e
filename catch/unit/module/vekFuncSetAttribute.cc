// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// Setting per-kernel attributes on a kernel that is compiled into this
// executable and registered with the runtime at start-up. The kernel is never
// launched: the runtime has to accept the settings from the registration alone.

#include <vek_test_common.hh>

// Every work-item bumps a[0] and adds the new value to b[0]. The race is
// deliberate and harmless: only the kernel's existence and attributes matter.
__global__ void fn(float* a, float* b) {
  a[0] += 1.0f;
  b[0] += a[0];
}

// The selectors are part of the runtime's ABI; a header that renumbered them
// would make the calls below ask for something else than their names say.
static_assert(vekFuncAttributeMaxDynamicSharedMemorySize == 8, "dynamic shared memory selector");
static_assert(vekFuncAttributePreferredSharedMemoryCarveout == 9, "carve-out selector");

// Attribute 8 bounds the dynamic shared memory that a launch of the kernel may
// ask for; 0 means none beyond what the kernel declares statically.
//
// Attribute 9 is a hint for the split between L1 cache and shared memory, in
// percent of the maximum carve-out; 0 prefers the smallest one.
//
// A runtime must accept both values for any kernel. The settings stay on fn
// when the test ends; nothing launches fn and no other test reads them.
//
// A refused setting ends the test at that call with the runtime's text, the
// result code and the call as written; the second call is then not made.
//
// The kernel is named by its host-side handle, the address of the kernel
// function, as every attribute operation of the runtime expects.
TEST_CASE("Unit_vekFuncSetAttribute_Basic", "[function][level_2][module]") {
  VEK_CHECK(
      vekFuncSetAttribute(reinterpret_cast<const void*>(&fn), vekFuncAttributeMaxDynamicSharedMemorySize, 0));
  VEK_CHECK(vekFuncSetAttribute(reinterpret_cast<const void*>(&fn),
                                vekFuncAttributePreferredSharedMemoryCarveout, 0));
}
