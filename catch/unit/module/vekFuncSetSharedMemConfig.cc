// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors

// The shared-memory bank size of a kernel is a performance setting only: the
// kernel must compute the same result under each of the three sizes.

#include <cstdlib>
#include <cstring>
#include <vek_test_common.hh>

#define NELMTS 128

// Reverses `count` integers through dynamic shared memory. Needs exactly
// `count` work-items in one block and count * sizeof(int) bytes of dynamic
// shared memory; the barrier keeps every read of another work-item's element
// after that element was written.
__global__ void ReverseSeq(int* A, int* B, int N) {
  VEK_DYNAMIC_SHARED(int, sdata);
  int tx = threadIdx.x;
  sdata[tx] = A[tx];
  __syncthreads();
  B[tx] = sdata[N - 1 - tx];
}

static_assert(vekSharedMemBankSizeDefault == 0, "bank size selector");
static_assert(vekSharedMemBankSizeFourByte == 1, "bank size selector");
static_assert(vekSharedMemBankSizeEightByte == 2, "bank size selector");

// Each section is its own pass through the body: the buffers are set up
// before and released after every section. The first section relies on the
// RAd cleared in the set-up; the other two clear it again after setting the
// bank size, so a result can only come from that section's launch.
//
// A refused bank size fails only its own section; the failing pass leaks its
// buffers, as every failed check does. Later elements of a section are not
// compared once one differs.

TEST_CASE("Unit_vekFuncSetSharedMemConfig_functional", "[function][level_2][module]") {
  int *Ah, *RAh;
  int *Ad = nullptr, *RAd = nullptr;
  Ah = reinterpret_cast<int*>(malloc(NELMTS * sizeof(int)));
  RAh = reinterpret_cast<int*>(malloc(NELMTS * sizeof(int)));
  REQUIRE(Ah != nullptr);
  REQUIRE(RAh != nullptr);
  VEK_CHECK(vekMalloc(&Ad, NELMTS * sizeof(int)));
  VEK_CHECK(vekMalloc(&RAd, NELMTS * sizeof(int)));
  for (int i = 0; i < NELMTS; ++i) {
    Ah[i] = i;
    RAh[i] = NELMTS - 1 - i;
  }
  VEK_CHECK(vekMemcpy(Ad, Ah, NELMTS * sizeof(int), vekMemcpyHostToDevice));
  VEK_CHECK(vekMemset(RAd, 0, NELMTS * sizeof(int)));

  // Launch on the null stream and compare; the synchronous copy back waits
  // for the kernel. The launch's own result is not checked: a launch that did
  // nothing leaves the cleared RAd, and the first comparison shows 0 vs 127.
  auto launchAndVerify = [&]() {
    (void)vekLaunchKernelGGL(ReverseSeq, dim3(1, 1, 1), dim3(NELMTS, 1, 1), NELMTS * sizeof(int), 0, Ad, RAd,
                             NELMTS);
    memset(Ah, 0, NELMTS * sizeof(int));
    VEK_CHECK(vekMemcpy(Ah, RAd, NELMTS * sizeof(int), vekMemcpyDeviceToHost));
    for (int i = 0; i < NELMTS; ++i) {
      REQUIRE(Ah[i] == RAh[i]);
    }
  };

  SECTION("Flag: vekSharedMemBankSizeDefault") {
    VEK_CHECK(
        vekFuncSetSharedMemConfig(reinterpret_cast<const void*>(&ReverseSeq), vekSharedMemBankSizeDefault));
    launchAndVerify();
  }
  SECTION("Flag: vekSharedMemBankSizeFourBytes") {
    VEK_CHECK(
        vekFuncSetSharedMemConfig(reinterpret_cast<const void*>(&ReverseSeq), vekSharedMemBankSizeFourByte));
    VEK_CHECK(vekMemset(RAd, 0, NELMTS * sizeof(int)));
    launchAndVerify();
  }
  SECTION("Flag: vekSharedMemBankSizeEightByte") {
    VEK_CHECK(
        vekFuncSetSharedMemConfig(reinterpret_cast<const void*>(&ReverseSeq), vekSharedMemBankSizeEightByte));
    VEK_CHECK(vekMemset(RAd, 0, NELMTS * sizeof(int)));
    launchAndVerify();
  }

  free(Ah);
  free(RAh);
  VEK_CHECK(vekFree(Ad));
  VEK_CHECK(vekFree(RAd));
}
