// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A program as a GPU programmer ports it: a transform with coefficients in
// __constant__ memory over a page-locked array split between two devices,
// sized by the occupancy queries, gathered on device 0 with peer copies,
// summed into a managed array and handed back as the rows of a pitched
// 2-D image, with host work in the streams reporting progress. It checks
// its own answer and exits non-zero, naming the step, when anything is
// off. With one device it runs the whole array there.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek/vek_runtime.h"

// The result is an image of kRows rows of kCols elements; a row's bytes are
// no multiple of the pitch alignment, so the pitched copy has padding to skip.
constexpr unsigned kCols = 1000, kRows = 1000;
constexpr unsigned kN = kCols * kRows;
constexpr int kScale = 3;
constexpr int kBias[7] = {3, -1, 4, 1, -5, 9, 2};

__constant__ int cScale;
__constant__ int cBias[7];

// out[i] = in[i] * cScale + cBias[(i + offset) % 7], grid-stride.
__global__ void transform(int* out, const int* in, unsigned n, unsigned offset) {
  for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    out[i] = in[i] * cScale + cBias[(i + offset) % 7];
}

// partial[block] += the sum of the block's elements, grid-stride, through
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
  if (t == 0) partial[blockIdx.x] += sums[0];
}

namespace {

int failures = 0;

// What the transform makes of element i, computed on the host.
int expected(const int* in, unsigned i) {
  return in[i] * kScale + kBias[i % 7];
}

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
  if (!CALL(vekOccupancyMaxPotentialBlockSize(&minGrid, &p.block, reinterpret_cast<const void*>(&transform),
                                              0, 0)))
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

  // The input page-locked, so that the uploads below return at once and
  // read it in stream order.
  int* input = nullptr;
  if (!CALL(vekHostMalloc(&input, kN * sizeof(int)))) return 1;
  for (unsigned i = 0; i < kN; ++i) input[i] = static_cast<int>(i % 1000) - 500;
  vekPointerAttribute_t attributes{};
  CALL(vekPointerGetAttributes(&attributes, input));
  expect(attributes.type == vekMemoryTypeHost, "the input is page-locked host memory");

  // The coefficients, once per device: on a GPU each has its own copy of a
  // __constant__ variable.
  for (int d = 0; d < used; ++d) {
    CALL(vekSetDevice(d));
    CALL(vekMemcpyToSymbol(VEK_SYMBOL(cScale), &kScale, sizeof kScale));
    CALL(vekMemcpyToSymbol(cBias, kBias, sizeof kBias));
  }
  // Read back as such programs check their set-up: the scale by name, the
  // table through its device address and size.
  int scale = 0;
  CALL(vekMemcpyFromSymbol(&scale, VEK_SYMBOL(cScale), sizeof scale));
  expect(scale == kScale, "the scale read back from its symbol");
  void* biasAddress = nullptr;
  size_t biasSize = 0;
  CALL(vekGetSymbolAddress(&biasAddress, cBias));
  CALL(vekGetSymbolSize(&biasSize, cBias));
  expect(biasSize == sizeof kBias, "the bias table's symbol size");
  int bias[7] = {};
  if (biasSize == sizeof bias) CALL(vekMemcpy(bias, biasAddress, sizeof bias, vekMemcpyDeviceToHost));
  bool rightBias = true;
  for (int k = 0; k < 7; ++k) rightBias = rightBias && bias[k] == kBias[k];
  expect(rightBias, "the bias table read through its symbol address");
  int lastBias = 0;
  CALL(vekMemcpyFromSymbol(&lastBias, cBias, sizeof lastBias, 6 * sizeof(int)));
  expect(lastBias == kBias[6], "the bias table's last entry read at its offset");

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

  // The checksum runs on device 0, with the block size suggested for its
  // dynamic shared memory (one long long per work-item at most 1024).
  CALL(vekSetDevice(0));
  const size_t shared = 1024 * sizeof(long long);
  int minGrid = 0, block = 0;
  if (!CALL(vekOccupancyMaxPotentialBlockSize(&minGrid, &block, reinterpret_cast<const void*>(&checksum),
                                              shared, 0)))
    return 1;
  // Its partial sums are managed: the host seeds them and reads them in
  // place, with no copies.
  const size_t partialBytes = minGrid * sizeof(long long);
  long long* partial = nullptr;
  if (!CALL(vekMallocManaged(&partial, partialBytes))) return 1;
  long long seeds = 0;
  for (int b = 0; b < minGrid; ++b) {
    partial[b] = b;
    seeds += b;
  }
  CALL(vekMemAdvise(partial, partialBytes, vekMemAdviseSetPreferredLocation, 0));

  // The pitched image has each row one element wider than the data: a
  // marker column that the 2-D copy of the data must leave alone.
  constexpr size_t kRowBytes = kCols * sizeof(int), kImageRowBytes = kRowBytes + sizeof(int);
  constexpr int kMarker = 0x7F7F7F7F;
  int* image = nullptr;
  size_t pitch = 0;
  if (!CALL(vekMallocPitch(&image, &pitch, kImageRowBytes, kRows))) return 1;
  expect(pitch >= kImageRowBytes, "the pitch holds a row");
  CALL(vekMemset2D(image, pitch, 0x7F, kImageRowBytes, kRows));
  // The set runs on the null stream, which non-blocking streams do not wait for.
  CALL(vekDeviceSynchronize());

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
    CALL(vekMalloc(&p.in, p.count * sizeof(int)));
    CALL(vekMalloc(&p.out, p.count * sizeof(int)));
    if (d == 0) CALL(vekMalloc(&gatheredAll, kN * sizeof(int)));
    if (!shapeFor(p)) return 1;
    // The direction follows from the pointers.
    CALL(vekMemcpyAsync(p.in, input + p.offset, p.count * sizeof(int), vekMemcpyDefault, p.stream));
    vekLaunchKernelGGL(transform, dim3(p.grid), dim3(p.block), 0, p.stream, p.out, p.in, p.count, p.offset);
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
  vekStream_t stream0 = parts[0].stream;
  for (int d = 1; d < used; ++d) CALL(vekStreamWaitEvent(stream0, gathered[d], 0));

  // Hints only: the partial sums to device 0 for the kernel, back for the host.
  CALL(vekMemPrefetchAsync(partial, partialBytes, 0, stream0));
  vekLaunchKernelGGL(checksum, dim3(minGrid), dim3(block), shared, stream0, partial, gatheredAll, kN);
  CALL(vekGetLastError());
  CALL(vekMemPrefetchAsync(partial, partialBytes, vekCpuDeviceId, stream0));

  // The gathered array into the image's rows, in stream order.
  CALL(vekMemcpy2DAsync(image, pitch, gatheredAll, kRowBytes, kRowBytes, kRows, vekMemcpyDeviceToDevice,
                        stream0));
  for (int d = 0; d < used; ++d) CALL(vekStreamSynchronize(parts[d].stream));

  // The image back to the host with each row's marker, without the padding.
  int* result = nullptr;
  if (!CALL(vekHostMalloc(&result, kRows * kImageRowBytes))) return 1;
  CALL(vekMemcpy2D(result, kImageRowBytes, image, pitch, kImageRowBytes, kRows, vekMemcpyDeviceToHost));

  constexpr unsigned kImageCols = kImageRowBytes / sizeof(int);
  long long want = 0, got = -seeds;
  bool rightElements = true, rightMarkers = true;
  for (unsigned y = 0; y < kRows; ++y) {
    for (unsigned x = 0; x < kCols; ++x) {
      const int v = expected(input, y * kCols + x);
      want += v;
      rightElements = rightElements && result[y * kImageCols + x] == v;
    }
    rightMarkers = rightMarkers && result[y * kImageCols + kCols] == kMarker;
  }
  for (int b = 0; b < minGrid; ++b) got += partial[b];
  expect(rightElements, "every element of the gathered result");
  expect(rightMarkers, "every row's marker column after the 2-D copy");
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
  CALL(vekFree(image));
  CALL(vekFree(gatheredAll));
  CALL(vekFreeHost(result));
  CALL(vekFreeHost(input));
  if (used == 2) {
    CALL(vekDeviceDisablePeerAccess(1));
    CALL(vekSetDevice(1));
    CALL(vekDeviceDisablePeerAccess(0));
  }
  if (failures) return 1;
  printf("ported_app: %u elements on %d device(s), checksum %lld\n", kN, used, got);
  return 0;
}
