// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Kernels whose attributes come from the source: launch bounds, and shared
// memory declared outside the kernel (in a device function and at namespace
// scope). Defined in kernel_attributes.cc.
#ifndef VEK_EMU_TESTS_COMPILER_KERNEL_ATTRIBUTES_H
#define VEK_EMU_TESTS_COMPILER_KERNEL_ATTRIBUTES_H

#include "vek/vek_runtime.h"

constexpr unsigned kBoundedItems = 128;
constexpr unsigned kHelperSharedBytes = 49152;  // a device function's __shared__ array
constexpr unsigned kTileSharedBytes = 256;      // a namespace-scope __shared__ array
constexpr unsigned kOwnSharedBytes = 64;        // declared inside attr_own_shared
constexpr unsigned kAgainSharedBytes = 32;      // a `static __shared__` array that attr_helper_again uses

// Writes its linear work-item index.
__global__ void __launch_bounds__(kBoundedItems) attr_bounded(int* p);
// The same with a bound given as an expression and a minimum block count.
__global__ void __launch_bounds__(2 * 48, 4) attr_bounded_expr(int* p);
// Sums through the helper's shared array.
// The bound in every position a GPU dialect accepts it, and from a template
// parameter (that one with the block pass only, which reads clang's
// annotation; without it only the form of attr_bounded is read).
__launch_bounds__(64) __global__ void attr_bound_first(int* p);
__global__ __launch_bounds__(160, 2) void attr_bound_before_type(int* p);
void __global__ __launch_bounds__(224) attr_bound_after_type(int* p);
template <int N>
__global__ void __launch_bounds__(N) attr_bound_template(int* p);
__global__ void attr_helper_shared(int* p);
// Calls the same helper, and uses an array of its own at namespace scope.
__global__ void attr_helper_again(int* p);
__global__ void attr_own_shared(int* p);

#endif  // VEK_EMU_TESTS_COMPILER_KERNEL_ATTRIBUTES_H
