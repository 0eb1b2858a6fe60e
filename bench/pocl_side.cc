// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "pocl_side.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "child.h"

#if VEK_BENCH_HAVE_OPENCL

#include <CL/cl.h>
#endif

namespace vekbench {

#if VEK_BENCH_HAVE_OPENCL
namespace {

// Runs the bench workloads as OpenCL kernels on one device and times OpenCL program builds, cached
// and cold. findDevice picks the device, Context owns its context and queue, and PoclSide builds
// the kernel source below once. Each compute workload then uploads its input, binds kernel
// arguments, launches once, compares the result with one computed on the host, takes the timings
// and compares again. Cached builds are timed in this process after a first build, cold ones in a
// child process with its own cache directory. Failing OpenCL calls surface as BenchError. Without
// VEK_BENCH_HAVE_OPENCL the same entry points exist and report that.
const char kBenchProgram[] = R"CL(
__kernel void bench_empty(void) {}

__kernel void vector_square(__global float* out, __global float* in, ulong n) {
  for (ulong i = get_global_id(0); i < n; i += get_global_size(0)) out[i] = in[i] * in[i];
}

__kernel void reverse_blocks(__global int* src, __global int* dst, int count, __local int* s) {
  int t = get_local_id(0);
  size_t base = get_group_id(0) * (size_t)count;
  s[t] = src[base + t];
  barrier(CLK_LOCAL_MEM_FENCE);
  dst[base + t] = s[count - 1 - t];
}

__kernel void reduce_blocks(__global uint* src, __global uint* sums, __local uint* sh) {
  uint tid = get_local_id(0);
  sh[tid] = src[get_group_id(0) * (size_t)get_local_size(0) + tid];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint s = get_local_size(0) / 2; s > 0; s >>= 1) {
    if (tid < s) sh[tid] += sh[tid + s];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (tid == 0) sums[get_group_id(0)] = sh[0];
}

__kernel void matmul(__global const float* a, __global const float* b, __global float* c, int n) {
  __local float as[16][16];
  __local float bs[16][16];
  int tx = get_local_id(0), ty = get_local_id(1);
  int row = get_group_id(1) * 16 + ty, col = get_group_id(0) * 16 + tx;
  float acc = 0;
  for (int t = 0; t < n; t += 16) {
    as[ty][tx] = row < n && t + tx < n ? a[(size_t)row * n + t + tx] : 0.0f;
    bs[ty][tx] = t + ty < n && col < n ? b[(size_t)(t + ty) * n + col] : 0.0f;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int k = 0; k < 16; ++k) acc += as[ty][k] * bs[k][tx];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (row < n && col < n) c[(size_t)row * n + col] = acc;
}

__kernel void histogram(__global const uchar* data, ulong n, __global uint* bins) {
  __local uint local_bins[256];
  for (uint i = get_local_id(0); i < 256; i += get_local_size(0)) local_bins[i] = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (ulong i = get_global_id(0); i < n; i += get_global_size(0)) atomic_inc(&local_bins[data[i]]);
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint i = get_local_id(0); i < 256; i += get_local_size(0))
    if (local_bins[i] != 0) atomic_add(&bins[i], local_bins[i]);
}

__kernel void scan_blocks(__global const uint* in, __global uint* out, __global uint* totals, ulong n) {
  __local uint sums[256];
  uint t = get_local_id(0);
  size_t base = get_group_id(0) * (size_t)1024 + t * 4;
  uint v[4];
  uint mine = 0;
  for (int k = 0; k < 4; ++k) {
    v[k] = base + k < n ? in[base + k] : 0u;
    mine += v[k];
  }
  sums[t] = mine;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint d = 1; d < 256; d <<= 1) {
    uint add = t >= d ? sums[t - d] : 0u;
    barrier(CLK_LOCAL_MEM_FENCE);
    sums[t] += add;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  uint run = sums[t] - mine;
  for (int k = 0; k < 4; ++k) {
    run += v[k];
    if (base + k < n) out[base + k] = run;
  }
  if (t == 255) totals[get_group_id(0)] = sums[255];
}

__kernel void scan_totals(__global uint* totals, uint blocks) {
  __local uint sums[256];
  uint t = get_local_id(0);
  uint per = (blocks + 255) / 256;
  uint lo = t * per < blocks ? t * per : blocks;
  uint hi = lo + per < blocks ? lo + per : blocks;
  uint mine = 0;
  for (uint i = lo; i < hi; ++i) mine += totals[i];
  sums[t] = mine;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint d = 1; d < 256; d <<= 1) {
    uint add = t >= d ? sums[t - d] : 0u;
    barrier(CLK_LOCAL_MEM_FENCE);
    sums[t] += add;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  uint run = sums[t] - mine;
  for (uint i = lo; i < hi; ++i) {
    uint here = totals[i];
    totals[i] = run;
    run += here;
  }
}

__kernel void scan_add(__global uint* out, __global const uint* totals, ulong n) {
  uint add = totals[get_group_id(0)];
  size_t base = get_group_id(0) * (size_t)1024;
  for (uint k = get_local_id(0); k < 1024; k += get_local_size(0))
    if (base + k < n) out[base + k] += add;
}
)CL";

void check(cl_int e, const char* call) {
  if (e != CL_SUCCESS) throw BenchError(std::string(call) + " failed: OpenCL error " + std::to_string(e));
}
// Passes the text of the whole call along, so the error message shows the failing call with its
// arguments as written.
#define CL_OK(call) check((call), #call)

struct Device {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  std::string platformName, platformVersion;
  cl_uint computeUnits = 0;
};

std::string platformString(cl_platform_id p, cl_platform_info what) {
  // The buffer starts zeroed and the call is offered one byte less than its size, so the text is
  // terminated whatever the call writes. A failed query is not reported here.
  char buf[512] = {};
  clGetPlatformInfo(p, what, sizeof buf - 1, buf, nullptr);
  return buf;
}

// PoCL if it is there, else the first platform with a device.
bool findDevice(Device* d, std::string* why) {
  cl_uint n = 0;
  // The ICD loader returns an error when it finds no platform, so an error and a count of zero are
  // treated alike.
  if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) {
    *why = "no OpenCL platform (is pocl-opencl-icd installed?)";
    return false;
  }
  std::vector<cl_platform_id> ps(n);
  clGetPlatformIDs(n, ps.data(), nullptr);
  // Pass 0 accepts a platform by PoCL's platform name; pass 1 drops the name test and takes the
  // first one that has a device.
  for (int pass = 0; pass < 2; ++pass) {
    for (cl_platform_id p : ps) {
      const std::string pname = platformString(p, CL_PLATFORM_NAME);
      if (pass == 0 && pname.find("Portable Computing Language") == std::string::npos) continue;
      cl_device_id dev = nullptr;
      cl_uint nd = 0;
      // One handle is enough, as the first device is used. A platform without devices answers with
      // an error, which moves the search on instead of ending it. *d is written after this point,
      // so a failed search leaves it as it was.
      if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &dev, &nd) != CL_SUCCESS || nd == 0) continue;
      d->platform = p;
      d->device = dev;
      d->platformName = pname;
      d->platformVersion = platformString(p, CL_PLATFORM_VERSION);
      clGetDeviceInfo(dev, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof d->computeUnits, &d->computeUnits, nullptr);
      return true;
    }
  }
  *why = "no OpenCL platform with a device";
  return false;
}

// Owns the OpenCL context and command queue for one device. Programs, kernels and buffers it hands
// out belong to the caller, who releases them.
class Context {
 public:
  explicit Context(const Device& d) : dev_(d) {
    cl_int e = CL_SUCCESS;
    ctx_ = clCreateContext(nullptr, 1, &dev_.device, nullptr, nullptr, &e);
    check(e, "clCreateContext");
    // Properties of 0 make the queue in-order. PoclSide::scan depends on that: it enqueues three
    // kernels that read each other's results, without events between them.
    queue_ = clCreateCommandQueue(ctx_, dev_.device, 0, &e);
    check(e, "clCreateCommandQueue");
  }
  ~Context() {
    clReleaseCommandQueue(queue_);
    clReleaseContext(ctx_);
  }
  // A copy would release the same queue and context a second time in its destructor.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  cl_context ctx() const { return ctx_; }
  cl_command_queue queue() const { return queue_; }
  cl_device_id device() const { return dev_.device; }

  // Builds `source`; a failed build reports the compiler's log.
  cl_program build(const char* source, double* seconds = nullptr) {
    cl_int e = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(ctx_, 1, &source, nullptr, &e);
    check(e, "clCreateProgramWithSource");
    // The clock covers clBuildProgram alone; creating the program object and creating kernels stay
    // outside. The time is stored before the status is looked at.
    const double t0 = now();
    e = clBuildProgram(p, 1, &dev_.device, "", nullptr, nullptr);
    if (seconds) *seconds = now() - t0;
    if (e != CL_SUCCESS) {
      size_t len = 0;
      // The first query yields the log's length, the second fills a string of that size.
      clGetProgramBuildInfo(p, dev_.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &len);
      std::string log(len, '\0');
      clGetProgramBuildInfo(p, dev_.device, CL_PROGRAM_BUILD_LOG, len, log.data(), nullptr);
      // The caller gets no handle when this throws, so the program has to be released here.
      clReleaseProgram(p);
      throw BenchError("clBuildProgram failed (" + std::to_string(e) + "): " + log);
    }
    return p;
  }

  cl_kernel kernel(cl_program p, const char* name) {
    cl_int e = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, name, &e);
    check(e, (std::string("clCreateKernel ") + name).c_str());
    return k;
  }

  cl_mem buffer(size_t bytes) {
    cl_int e = CL_SUCCESS;
    cl_mem m = clCreateBuffer(ctx_, CL_MEM_READ_WRITE, bytes, nullptr, &e);
    check(e, "clCreateBuffer");
    return m;
  }

  template <typename T>
  void upload(cl_mem m, const std::vector<T>& v) {
    // CL_TRUE makes the write blocking, so the caller's vector may change or go away as soon as
    // this returns.
    CL_OK(clEnqueueWriteBuffer(queue_, m, CL_TRUE, 0, v.size() * sizeof(T), v.data(), 0, nullptr, nullptr));
  }
  template <typename T>
  std::vector<T> download(cl_mem m, size_t n) {
    std::vector<T> v(n);
    // The blocking read on the in-order queue also waits for launches enqueued before it, so it
    // sees their results. n counts elements, not bytes.
    CL_OK(clEnqueueReadBuffer(queue_, m, CL_TRUE, 0, n * sizeof(T), v.data(), 0, nullptr, nullptr));
    return v;
  }
  void clear(cl_mem m, size_t bytes) {
    const int zero = 0;
    // The pattern is a 4-byte int and OpenCL wants the size to be a multiple of it, so `bytes`
    // must be divisible by 4. The callers clear buffers of 4-byte elements.
    CL_OK(clEnqueueFillBuffer(queue_, m, &zero, sizeof zero, 0, bytes, 0, nullptr, nullptr));
    CL_OK(clFinish(queue_));
  }

 private:
  Device dev_;
  cl_context ctx_ = nullptr;
  cl_command_queue queue_ = nullptr;
};

template <typename T>
void setArg(cl_kernel k, cl_uint i, const T& v) {
  // T is often cl_mem, itself a pointer: its size is what OpenCL wants.
  CL_OK(clSetKernelArg(k, i, sizeof(T), &v));  // NOLINT(bugprone-sizeof-expression)
}

// One kernel object per workload step is kept for the object's lifetime. A kernel remembers its
// last arguments, so each workload binds all of its own before launching, and two workloads
// sharing a kernel must not run at the same time.
class PoclSide : public Side {
 public:
  explicit PoclSide(const Device& d) : c_(d) {
    program_ = c_.build(kBenchProgram);
    // These names must match the __kernel functions in kBenchProgram; a mismatch throws here,
    // before any workload runs.
    empty_ = c_.kernel(program_, "bench_empty");
    square_ = c_.kernel(program_, "vector_square");
    reverse_ = c_.kernel(program_, "reverse_blocks");
    reduce_ = c_.kernel(program_, "reduce_blocks");
    matmul_ = c_.kernel(program_, "matmul");
    histogram_ = c_.kernel(program_, "histogram");
    scanBlocks_ = c_.kernel(program_, "scan_blocks");
    scanTotals_ = c_.kernel(program_, "scan_totals");
    scanAdd_ = c_.kernel(program_, "scan_add");
  }
  ~PoclSide() override {
    clReleaseKernel(empty_);
    clReleaseKernel(square_);
    clReleaseKernel(reverse_);
    clReleaseKernel(reduce_);
    for (cl_kernel k : {matmul_, histogram_, scanBlocks_, scanTotals_, scanAdd_}) clReleaseKernel(k);
    clReleaseProgram(program_);
  }

  std::string name() const override { return "PoCL"; }

  // Launches a one-dimensional range and returns without waiting; the callers follow up with
  // clFinish. The callers form `global` as a multiple of `local`, so that it splits into whole
  // work-groups.
  void enqueue(cl_kernel k, size_t global, size_t local) {
    CL_OK(clEnqueueNDRangeKernel(c_.queue(), k, 1, nullptr, &global, &local, 0, nullptr, nullptr));
  }

  Stats launchLatency(const Plan& plan) override {
    auto once = [&] {
      enqueue(empty_, 1, 1);
      CL_OK(clFinish(c_.queue()));
    };
    // An untimed first launch, so that work the runtime puts off until a kernel first runs stays
    // out of the figures.
    once();
    return measure(plan, 1, once);
  }

  Stats launchThroughput(const Plan& plan) override {
    auto burst = [&] {
      // The launches are queued back to back with a single wait at the end, so the cost of waiting
      // is spread over the burst. measure gets the launch count where launchLatency passes 1.
      for (int i = 0; i < kBackToBackLaunches; ++i) enqueue(empty_, 1, 1);
      CL_OK(clFinish(c_.queue()));
    };
    burst();
    return measure(plan, kBackToBackLaunches, burst);
  }

  Stats vectorSquare(const Plan& plan, size_t n) override {
    const std::vector<float> in = squareInput(n);
    const size_t bytes = in.size() * sizeof(float);
    cl_mem a = c_.buffer(bytes), c = c_.buffer(bytes);
    c_.upload(a, in);
    c_.clear(c, bytes);
    // The kernel takes the output first, then the input.
    setArg(square_, 0, c);
    setArg(square_, 1, a);
    // clSetKernelArg compares the size with the kernel's parameter, so the value must be cast to
    // the 8-byte type that matches ulong.
    setArg(square_, 2, static_cast<cl_ulong>(n));
    auto once = [&] {
      // The kernel strides by the global size, so every element is covered even when n is no
      // multiple of it: with 512 work-items and n = 1000, item 3 handles elements 3 and 515, and
      // item 500 handles element 500 alone.
      enqueue(square_, size_t(squareBlocks(n)) * kSquareBlockSize, kSquareBlockSize);
      CL_OK(clFinish(c_.queue()));
    };
    const std::vector<float> want = squareHost(in);
    Stats s;
    // Launches, downloads and measure can throw, and raw cl_mem handles have no destructor, so
    // both paths out of here release the two buffers.
    try {
      once();
      // Comparing before timing stops a wrong kernel from being measured; the second comparison
      // covers the state the timed launches left behind.
      expectEqual("PoCL vector_square", c_.download<float>(c, in.size()), want);
      s = measure(plan, 1, once);
      expectEqual("PoCL vector_square, after timing", c_.download<float>(c, in.size()), want);
    } catch (...) {
      clReleaseMemObject(a);
      clReleaseMemObject(c);
      throw;
    }
    clReleaseMemObject(a);
    clReleaseMemObject(c);
    return s;
  }

  // Each work-group copies its block into local memory, waits at a barrier until all items have
  // written, then writes the block mirrored. With blockSize 4 and block 1 2 3 4, item 0 writes
  // s[3] = 4 to the first place. The source is not modified, so repeated launches give the same
  // output.
  Stats reverse(const Plan& plan, unsigned blocks, unsigned blockSize) override {
    const std::vector<int> in = reverseInput(blocks, blockSize);
    const size_t bytes = in.size() * sizeof(int);
    cl_mem src = c_.buffer(bytes), dst = c_.buffer(bytes);
    c_.upload(src, in);
    c_.clear(dst, bytes);
    setArg(reverse_, 0, src);
    setArg(reverse_, 1, dst);
    setArg(reverse_, 2, static_cast<cl_int>(blockSize));
    // A null pointer with a size asks for local memory, here one int per work-item of a group. The
    // kernel indexes it up to count - 1, so the size, argument 2 and the local size in the launch
    // must agree.
    CL_OK(clSetKernelArg(reverse_, 3, blockSize * sizeof(int), nullptr));
    auto once = [&] {
      enqueue(reverse_, in.size(), blockSize);
      CL_OK(clFinish(c_.queue()));
    };
    const std::vector<int> want = reverseHost(in, blockSize);
    Stats s;
    try {
      once();
      expectEqual("PoCL reverse", c_.download<int>(dst, in.size()), want);
      s = measure(plan, static_cast<double>(in.size()), once);
      expectEqual("PoCL reverse, after timing", c_.download<int>(dst, in.size()), want);
    } catch (...) {
      clReleaseMemObject(src);
      clReleaseMemObject(dst);
      throw;
    }
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    return s;
  }

  // Each work-group sums its block by halving: for 1 2 3 4, the step s = 2 leaves 4 and 6 in the
  // first two slots, and s = 1 leaves 10 in slot 0, which becomes the group's sum. blockSize must
  // be a power of two: with 6, the steps are 3 and 1, and slot 2 would be dropped. Sums wrap
  // modulo 2^32.
  Stats reduce(const Plan& plan, unsigned blocks, unsigned blockSize) override {
    const std::vector<unsigned> in = reduceInput(blocks, blockSize);
    cl_mem src = c_.buffer(in.size() * sizeof(cl_uint)), sums = c_.buffer(blocks * sizeof(cl_uint));
    const std::vector<unsigned> want = reduceHost(in, blockSize);
    Stats s;
    try {
      c_.upload(src, in);
      c_.clear(sums, blocks * sizeof(cl_uint));
      setArg(reduce_, 0, src);
      setArg(reduce_, 1, sums);
      CL_OK(clSetKernelArg(reduce_, 2, blockSize * sizeof(cl_uint), nullptr));
      auto once = [&] {
        enqueue(reduce_, in.size(), blockSize);
        CL_OK(clFinish(c_.queue()));
      };
      once();
      expectEqual("PoCL reduce", c_.download<unsigned>(sums, blocks), want);
      s = measure(plan, static_cast<double>(in.size()), once);
      expectEqual("PoCL reduce, after timing", c_.download<unsigned>(sums, blocks), want);
    } catch (...) {
      clReleaseMemObject(src);
      clReleaseMemObject(sums);
      throw;
    }
    clReleaseMemObject(src);
    clReleaseMemObject(sums);
    return s;
  }

  // Each work-item computes one element of the product. Per step, a group loads one 16 by 16 tile
  // of each input into local memory, and every item adds 16 products to its accumulator. The
  // barrier after the load waits for the neighbours' values; the one after the sum keeps the next
  // load from overwriting values still being read.
  Stats matmul(const Plan& plan, unsigned n) override {
    const MatmulInput in = matmulInput(n);
    const size_t bytes = in.a.size() * sizeof(float);
    Buffers mem;
    cl_mem a = mem.add(c_.buffer(bytes)), b = mem.add(c_.buffer(bytes)), c = mem.add(c_.buffer(bytes));
    c_.upload(a, in.a);
    c_.upload(b, in.b);
    c_.clear(c, bytes);
    setArg(matmul_, 0, a);
    setArg(matmul_, 1, b);
    setArg(matmul_, 2, c);
    setArg(matmul_, 3, static_cast<cl_int>(n));
    // Rounds up to whole tiles: with a tile of 16, n = 100 gives 115 / 16 = 7 tiles, a range of
    // 112 by 112. The kernel reads zeros past the edge and skips writing there. Its local arrays
    // are fixed at 16 by 16, so kMatmulTile has to stay 16.
    const size_t tiles = (n + kMatmulTile - 1) / kMatmulTile;
    auto once = [&] {
      const size_t global[2] = {tiles * kMatmulTile, tiles * kMatmulTile},
                   local[2] = {kMatmulTile, kMatmulTile};
      CL_OK(clEnqueueNDRangeKernel(c_.queue(), matmul_, 2, nullptr, global, local, 0, nullptr, nullptr));
      CL_OK(clFinish(c_.queue()));
    };
    return checked(
        "PoCL matmul", plan, once, [&] { return c_.download<float>(c, in.a.size()); }, matmulHost(in));
  }

  // Each work-group counts its share of the bytes in local bins, then adds the non-zero ones to
  // the shared bins atomically, since groups may merge at the same time. The kernel's loops run to
  // 256, so `bins` needs room for 256 counters.
  Stats histogram(const Plan& plan, size_t bytes) override {
    const std::vector<unsigned char> data = histogramInput(bytes);
    Buffers mem;
    cl_mem d = mem.add(c_.buffer(bytes)), bins = mem.add(c_.buffer(kHistogramBins * sizeof(cl_uint)));
    c_.upload(d, data);
    setArg(histogram_, 0, d);
    setArg(histogram_, 1, static_cast<cl_ulong>(bytes));
    setArg(histogram_, 2, bins);
    const cl_uint zero = 0;
    auto once = [&] {
      // The kernel adds to the bins, so without this fill a second launch would show every count
      // doubled. The fill is therefore part of each timed repetition.
      CL_OK(clEnqueueFillBuffer(c_.queue(), bins, &zero, sizeof zero, 0, kHistogramBins * sizeof(cl_uint), 0,
                                nullptr, nullptr));
      enqueue(histogram_, size_t(histogramGrid(bytes)) * kHistogramBlockSize, kHistogramBlockSize);
      CL_OK(clFinish(c_.queue()));
    };
    return checked(
        "PoCL histogram", plan, once, [&] { return c_.download<unsigned>(bins, kHistogramBins); },
        histogramHost(data));
  }

  // A prefix sum in three passes. scan_blocks scans each block of 1024 elements and stores its
  // total, scan_totals turns the totals into the sum of all blocks before each one, and scan_add
  // adds that to the block's elements. Totals of 10, 20 and 30 become 0, 10 and 30.
  Stats scan(const Plan& plan, size_t n) override {
    const std::vector<unsigned> in = scanInput(n);
    const unsigned blocks = scanBlocks(n);
    Buffers mem;
    cl_mem src = mem.add(c_.buffer(n * sizeof(cl_uint))), dst = mem.add(c_.buffer(n * sizeof(cl_uint))),
           totals = mem.add(c_.buffer(blocks * sizeof(cl_uint)));
    c_.upload(src, in);
    c_.clear(dst, n * sizeof(cl_uint));
    setArg(scanBlocks_, 0, src);
    setArg(scanBlocks_, 1, dst);
    // Needs no clearing: scan_blocks rewrites every block's total before scan_totals reads it.
    setArg(scanBlocks_, 2, totals);
    setArg(scanBlocks_, 3, static_cast<cl_ulong>(n));
    setArg(scanTotals_, 0, totals);
    setArg(scanTotals_, 1, static_cast<cl_uint>(blocks));
    setArg(scanAdd_, 0, dst);
    setArg(scanAdd_, 1, totals);
    setArg(scanAdd_, 2, static_cast<cl_ulong>(n));
    auto once = [&] {
      // 256 work-items take 4 elements each to make up a 1024-element block, and item 255 stores
      // the total, so kScanBlockSize must stay 256.
      enqueue(scanBlocks_, size_t(blocks) * kScanBlockSize, kScanBlockSize);
      // A single work-group handles all the totals. With 600 blocks each item takes 855 / 256 = 3
      // of them; items 0 to 199 cover all 600, and the rest get an empty range and add zero.
      enqueue(scanTotals_, kScanBlockSize, kScanBlockSize);
      enqueue(scanAdd_, size_t(blocks) * kScanBlockSize, kScanBlockSize);
      CL_OK(clFinish(c_.queue()));
    };
    return checked(
        "PoCL scan", plan, once, [&] { return c_.download<unsigned>(dst, n); }, scanHost(in));
  }

 private:
  // Released with the object, whatever throws.
  struct Buffers {
    std::vector<cl_mem> all;
    // Hands the handle back so that a buffer can be created, registered and named in one
    // expression.
    cl_mem add(cl_mem m) {
      all.push_back(m);
      return m;
    }
    ~Buffers() {
      for (cl_mem m : all) clReleaseMemObject(m);
    }
  };
  // Checked once before timing and once after the last repetition.
  template <typename T, typename Body, typename Read>
  static Stats checked(const std::string& what, const Plan& plan, Body once, Read read,
                       const std::vector<T>& want) {
    once();
    expectEqual(what.c_str(), read(), want);
    // The 1 makes a repetition count as one whole launch, unlike reverse and reduce, which pass
    // their element count.
    Stats s = measure(plan, 1, once);
    expectEqual((what + ", after timing").c_str(), read(), want);
    return s;
  }

  // Declared first, so it exists before the program is built from it and is destroyed after
  // ~PoclSide has released the kernels and the program.
  Context c_;
  cl_program program_ = nullptr;
  cl_kernel empty_ = nullptr, square_ = nullptr, reverse_ = nullptr, reduce_ = nullptr;
  cl_kernel matmul_ = nullptr, histogram_ = nullptr, scanBlocks_ = nullptr, scanTotals_ = nullptr,
            scanAdd_ = nullptr;
};

// Runs hello_world of `p` on 64 floats and checks the copy.
void checkHelloWorld(Context& c, cl_program p) {
  constexpr size_t kLen = 64;
  std::vector<float> a(kLen);
  for (size_t i = 0; i < kLen; ++i) a[i] = static_cast<float>(i);
  cl_kernel k = c.kernel(p, "hello_world");
  cl_mem ad = c.buffer(kLen * sizeof(float)), bd = c.buffer(kLen * sizeof(float));
  std::vector<float> b;
  try {
    c.upload(ad, a);
    // With the target zeroed, a kernel that writes nothing fails the comparison at element 1,
    // where the input holds 1.
    c.clear(bd, kLen * sizeof(float));
    setArg(k, 0, ad);
    setArg(k, 1, bd);
    size_t global = kLen, local = kLen;
    CL_OK(clEnqueueNDRangeKernel(c.queue(), k, 1, nullptr, &global, &local, 0, nullptr, nullptr));
    b = c.download<float>(bd, kLen);
  } catch (...) {
    clReleaseMemObject(ad);
    clReleaseMemObject(bd);
    clReleaseKernel(k);
    throw;
  }
  clReleaseMemObject(ad);
  clReleaseMemObject(bd);
  clReleaseKernel(k);
  // Compared after everything is released, so a mismatch can throw with nothing left to free.
  expectEqual("PoCL hello_world", b, a);
}

// findDevice for the callers that cannot go on without a device: the reason becomes the
// exception's message.
Device requireDevice() {
  Device d;
  std::string why;
  if (!findDevice(&d, &why)) throw BenchError(why);
  return d;
}

}  // namespace

std::unique_ptr<Side> makePoclSide(std::string* why) {
  Device d;
  // A missing device gives null and a reason, while a failure to set up the context or build the
  // kernels throws from the constructor.
  if (!findDevice(&d, why)) return nullptr;
  return std::make_unique<PoclSide>(d);
}

std::string poclDescription() {
  const Device d = requireDevice();
  // Only PoCL's own version: the rest of the platform string and the device
  // name spell out the host's processor and toolchain.
  std::string version = "unknown version";
  const size_t at = d.platformVersion.find("PoCL ");
  if (at != std::string::npos) {
    // Skips the 5 characters of "PoCL " and takes the text up to the next space, so "PoCL X.Y
    // Linux" gives "version X.Y". With no space after it, the rest of the string is taken.
    const size_t from = at + 5;
    version = "version " + d.platformVersion.substr(from, d.platformVersion.find(' ', from) - from);
  }
  return version + ", " + std::to_string(d.computeUnits) + " compute units";
}

Stats poclBuildCached(const Plan& plan) {
  Context c(requireDevice());
  // This untimed build comes before the repetitions so that they can find its result in the kernel
  // cache; it also proves that the kernel works.
  cl_program first = c.build(kHelloWorldOpenCl);
  try {
    checkHelloWorld(c, first);
  } catch (...) {
    clReleaseProgram(first);
    throw;
  }
  clReleaseProgram(first);
  return measureSelf(plan, 1, [&] {
    double seconds = 0;
    // Each repetition builds a new program object in the same context. The reported time comes
    // from inside build, so creating and releasing the object do not count.
    clReleaseProgram(c.build(kHelloWorldOpenCl, &seconds));
    return seconds;
  });
}

// The parent reads stdout as a number, so the seconds are the one thing printed there and errors
// go to stderr. The kernel is checked after the timed build but before printing, so a build that
// yields a wrong kernel reports no time.
int poclBuildChild() {
  try {
    Context c(requireDevice());
    double seconds = 0;
    cl_program p = c.build(kHelloWorldOpenCl, &seconds);
    checkHelloWorld(c, p);
    clReleaseProgram(p);
    std::printf("%.9f\n", seconds);
    return 0;
  } catch (const BenchError& e) {
    std::fprintf(stderr, "vek-bench (PoCL build child): %s\n", e.what());
    return 1;
  }
}

Stats poclBuildCold(const Plan& plan, const std::string& self, const std::string& scratch) {
  int rep = 0;
  return measureSelf(plan, 1, [&] {
    const std::string cache = scratch + "/pocl-cold-" + std::to_string(rep++);
    // Clears what an interrupted earlier run may have left under the same name; a filled cache
    // would make the build a warm one.
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    // The time used is the one the child measured around its own build, so starting the process is
    // not part of it.
    ChildResult r = runChild({self, "--pocl-build-child"}, {{"POCL_CACHE_DIR", cache}}, "");
    // Removed before the status is looked at, so a failing child leaves no directory behind
    // either.
    std::filesystem::remove_all(cache);
    if (r.status != 0) throw BenchError("PoCL cold build child failed: " + r.describe());
    char* end = nullptr;
    const double seconds = std::strtod(r.output.c_str(), &end);
    // strtod leaves `end` at the start when it finds no number. A time of zero or less is rejected
    // as well.
    if (end == r.output.c_str() || seconds <= 0)
      throw BenchError("PoCL cold build child printed no time: " + r.output);
    return seconds;
  });
}

#else  // !VEK_BENCH_HAVE_OPENCL

std::unique_ptr<Side> makePoclSide(std::string* why) {
  *why =
      "vek-bench was built without OpenCL (install ocl-icd-opencl-dev and opencl-headers, then reconfigure)";
  return nullptr;
}
std::string poclDescription() {
  return "not built";
}
// makePoclSide returns null in this build, but the build timings have no such result, so they
// throw.
Stats poclBuildCached(const Plan&) {
  throw BenchError("built without OpenCL");
}
Stats poclBuildCold(const Plan&, const std::string&, const std::string&) {
  throw BenchError("built without OpenCL");
}
int poclBuildChild() {
  std::fprintf(stderr, "vek-bench: built without OpenCL\n");
  return 1;
}

#endif

}  // namespace vekbench
