// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A program as a GPU programmer ports it: a scaled transform and a
// checksum over an array split between two devices, sized by the occupancy
// queries, gathered on device 0 with peer copies, with host work in the
// streams reporting progress. It checks its own answer and exits non-zero,
// naming the step, when anything is off. With one device it runs the whole
// array there.
//
// Places marked "[symbols]", "[host memory]", "[managed]" and "[pitched]"
// are where the program uses those host API families once the runtime has
// them; until then the program does the same work with plain calls.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek/vek_runtime.h"

constexpr unsigned kN = 1 << 20;
constexpr int kScale = 3;

// out[i] = in[i] * scale + i % 7, grid-stride.
__global__ void transform(int* out, const int* in, unsigned n, int scale, unsigned offset) {
  for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    out[i] = in[i] * scale + static_cast<int>((i + offset) % 7);
}

// partial[block] = the sum of the block's elements, grid-stride, through
// dynamic shared memory (one long long per work-item).
__global__ void checksum(long long* partial, const int* in, unsigned n) {
  VEK_DYNAMIC_SHARED(long long, sums);
  const unsigned t = threadIdx.x;
  long long mine = 0;
  for (unsigned i = blockIdx.x * blockDim.x + t; i < n; i += blockDim.x * gridDim.x) mine += in[i];
  sums[t] = mine;
  __syncthreads();
  for (unsigned s = 1; s < blockDim.x; s <<= 1) {
    if (t % (2 * s) == 0 && t + s < blockDim.x) sums[t] += sums[t + s];
    __syncthreads();
  }
  if (t == 0) partial[blockIdx.x] = sums[0];
}

namespace {

int failures = 0;

bool ok(vekError_t e, const char* what) {
  if (e == vekSuccess) return true;
  fprintf(stderr, "ported_app: %s: %s (%s)\n", what, vekGetErrorName(e), vekGetErrorString(e));
  ++failures;
  return false;
}

#define CALL(expr) ok((expr), #expr)

void expect(bool cond, const char* what) {
  if (cond) return;
  fprintf(stderr, "ported_app: wrong: %s\n", what);
  ++failures;
}

// Progress, as such programs log it: from the streams' own threads.
struct Progress {
  std::atomic<int> transformed{0};
  std::atomic<int> gathered{0};
  std::atomic<int> badStatus{0};
};

void onTransformed(vekStream_t, vekError_t status, void* user) {
  auto* p = static_cast<Progress*>(user);
  if (status != vekSuccess) p->badStatus.fetch_add(1);
  p->transformed.fetch_add(1);
}

void onGathered(void* user) {
  static_cast<Progress*>(user)->gathered.fetch_add(1);
}

struct Part {
  int device = 0;
  unsigned offset = 0, count = 0;
  vekStream_t stream = nullptr;
  int* in = nullptr;
  int* out = nullptr;
  int grid = 0, block = 0;
};

// The launch shape the occupancy queries suggest, clipped to the work.
bool shapeFor(Part& p) {
  int minGrid = 0;
  if (!CALL(vekOccupancyMaxPotentialBlockSize(&minGrid, &p.block, reinterpret_cast<const void*>(&transform), 0, 0)))
    return false;
  int perUnit = 0;
  if (!CALL(vekOccupancyMaxActiveBlocksPerMultiprocessor(&perUnit, reinterpret_cast<const void*>(&transform),
                                                         p.block, 0)))
    return false;
  expect(perUnit > 0 && minGrid % perUnit == 0, "the suggested grid is whole blocks per multiprocessor");
  const int needed = static_cast<int>((p.count + p.block - 1) / p.block);
  p.grid = needed < minGrid ? needed : minGrid;
  return true;
}

}  // namespace

int main() {
  int devices = 0;
  if (!CALL(vekGetDeviceCount(&devices)) || devices < 1) {
    fprintf(stderr, "ported_app: no device\n");
    return 1;
  }
  const int used = devices >= 2 ? 2 : 1;

  // [host memory] The input and the result would be page-locked
  // (vekHostMalloc / vekFreeHost) so that the uploads below return at once.
  std::vector<int> input(kN), result(kN, 0);
  for (unsigned i = 0; i < kN; ++i) input[i] = static_cast<int>(i % 1000) - 500;

  // [symbols] The scale belongs in a __constant__ variable set with
  // vekMemcpyToSymbol (and read back with vekMemcpyFromSymbol); until then
  // it is the kernel's argument.

  // Peers: device 0 gathers device 1's half.
  if (used == 2) {
    int can = 0;
    CALL(vekDeviceCanAccessPeer(&can, 0, 1));
    expect(can == 1, "device 0 can access device 1");
    CALL(vekSetDevice(0));
    CALL(vekDeviceEnablePeerAccess(1, 0));
    CALL(vekSetDevice(1));
    CALL(vekDeviceEnablePeerAccess(0, 0));
  }

  Progress progress;
  std::vector<Part> parts(used);
  int* gatheredAll = nullptr;  // the whole result on device 0
  for (int d = 0; d < used; ++d) {
    Part& p = parts[d];
    p.device = d;
    p.offset = d * (kN / used);
    p.count = d == used - 1 ? kN - p.offset : kN / used;
    CALL(vekSetDevice(d));
    CALL(vekStreamCreateWithFlags(&p.stream, vekStreamNonBlocking));
    // [managed] The input could be one vekMallocManaged array that both
    // devices read (with vekMemPrefetchAsync to each device's half).
    CALL(vekMalloc(&p.in, p.count * sizeof(int)));
    CALL(vekMalloc(&p.out, p.count * sizeof(int)));
    if (d == 0) CALL(vekMalloc(&gatheredAll, kN * sizeof(int)));
    if (!shapeFor(p)) return 1;
    // The direction follows from the pointers.
    CALL(vekMemcpyAsync(p.in, input.data() + p.offset, p.count * sizeof(int), vekMemcpyDefault, p.stream));
    vekLaunchKernelGGL(transform, dim3(p.grid), dim3(p.block), 0, p.stream, p.out, p.in, p.count, kScale,
                       p.offset);
    CALL(vekGetLastError());
    CALL(vekStreamAddCallback(p.stream, onTransformed, &progress, 0));
  }

  // Gather on device 0: device 1's half as a peer copy in its own stream,
  // device 0's as an ordinary copy; device 0 waits for both.
  std::vector<vekEvent_t> gathered(used);
  for (int d = 0; d < used; ++d) {
    Part& p = parts[d];
    CALL(vekSetDevice(d));
    CALL(vekEventCreateWithFlags(&gathered[d], vekEventDisableTiming));
    if (d == 0)
      CALL(vekMemcpyAsync(gatheredAll, p.out, p.count * sizeof(int), vekMemcpyDefault, p.stream));
    else
      CALL(vekMemcpyPeerAsync(gatheredAll + p.offset, 0, p.out, d, p.count * sizeof(int), p.stream));
    CALL(vekLaunchHostFunc(p.stream, onGathered, &progress));
    CALL(vekEventRecord(gathered[d], p.stream));
  }
  CALL(vekSetDevice(0));
  for (int d = 1; d < used; ++d) CALL(vekStreamWaitEvent(parts[0].stream, gathered[d], 0));

  // The checksum over the gathered array, with the block size suggested for
  // its dynamic shared memory (one long long per work-item at most 1024).
  const size_t shared = 1024 * sizeof(long long);
  int minGrid = 0, block = 0;
  CALL(vekOccupancyMaxPotentialBlockSize(&minGrid, &block, reinterpret_cast<const void*>(&checksum), shared, 0));
  long long* partial = nullptr;
  CALL(vekMalloc(&partial, minGrid * sizeof(long long)));
  vekLaunchKernelGGL(checksum, dim3(minGrid), dim3(block), shared, parts[0].stream, partial, gatheredAll, kN);
  CALL(vekGetLastError());

  // [pitched] The result would come back as rows of a 2-D array
  // (vekMemcpy2DAsync into a vekMallocPitch buffer); here it is one row.
  CALL(vekMemcpyAsync(result.data(), gatheredAll, kN * sizeof(int), vekMemcpyDefault, parts[0].stream));
  std::vector<long long> partials(minGrid);
  CALL(vekMemcpyAsync(partials.data(), partial, minGrid * sizeof(long long), vekMemcpyDefault, parts[0].stream));
  CALL(vekStreamSynchronize(parts[0].stream));
  for (int d = 1; d < used; ++d) CALL(vekStreamSynchronize(parts[d].stream));

  long long want = 0, got = 0;
  bool rightElements = true;
  for (unsigned i = 0; i < kN; ++i) {
    const int v = input[i] * kScale + static_cast<int>(i % 7);
    want += v;
    rightElements = rightElements && result[i] == v;
  }
  for (long long s : partials) got += s;
  expect(rightElements, "every element of the gathered result");
  expect(got == want, "the checksum");
  expect(progress.transformed.load() == used, "one transform callback per device");
  expect(progress.gathered.load() == used, "one gather host function per device");
  expect(progress.badStatus.load() == 0, "the callbacks saw no failure");

  for (int d = 0; d < used; ++d) {
    Part& p = parts[d];
    CALL(vekSetDevice(d));
    CALL(vekEventDestroy(gathered[d]));
    CALL(vekStreamDestroy(p.stream));
    CALL(vekFree(p.in));
    CALL(vekFree(p.out));
  }
  CALL(vekSetDevice(0));
  CALL(vekFree(partial));
  CALL(vekFree(gatheredAll));
  if (used == 2) {
    CALL(vekDeviceDisablePeerAccess(1));
    CALL(vekSetDevice(1));
    CALL(vekDeviceDisablePeerAccess(0));
  }
  if (failures) return 1;
  printf("ported_app: %u elements on %d device(s), checksum %lld\n", kN, used, got);
  return 0;
}
