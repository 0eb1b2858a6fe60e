// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_side.h"

#include <vek/vek_runtime.h>

#include "vek_kernels.h"

namespace vekbench {
namespace {

// Turns an error code into a BenchError carrying its name, number and text, which the sweeps catch
// per measurement.
void check(vekError_t e, const char* call) {
  if (e == vekSuccess) return;
  throw BenchError(std::string(call) + " failed: " + vekGetErrorName(e) + " (" + std::to_string(e) +
                   "): " + vekGetErrorString(e));
}
// Stringises the call, so the message shows the failing expression with its arguments as written.
#define VEK_OK(call) check((call), #call)

// Device buffer released with the object.
template <typename T>
class DeviceBuffer {
 public:
  explicit DeviceBuffer(size_t n) : n_(n) { VEK_OK(vekMalloc(&p_, n * sizeof(T))); }
  // The result is not checked, since throwing from a destructor while another exception unwinds
  // would end the program.
  ~DeviceBuffer() { vekFree(p_); }
  // A copy would free the same device pointer a second time.
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  T* get() const { return p_; }
  // Copies n_ elements whatever the vector's size, so `v` must hold at least that many.
  void upload(const std::vector<T>& v) {
    VEK_OK(vekMemcpy(p_, v.data(), n_ * sizeof(T), vekMemcpyHostToDevice));
  }
  std::vector<T> download() const {
    std::vector<T> v(n_);
    VEK_OK(vekMemcpy(v.data(), p_, n_ * sizeof(T), vekMemcpyDeviceToHost));
    return v;
  }
  void clear() { VEK_OK(vekMemset(p_, 0, n_ * sizeof(T))); }

 private:
  size_t n_;
  T* p_ = nullptr;
};

// Each workload follows one pattern: build the input, upload it, run the launch once untimed and
// compare with the host's result, time it, then compare again. Launches go to the object's own
// stream, and each timed body ends with a synchronise, because a launch may return before the
// kernel has finished.
class VekSide : public Side {
 public:
  VekSide() {
    VEK_OK(vekSetDevice(0));
    VEK_OK(vekStreamCreate(&stream_));
  }
  ~VekSide() override { vekStreamDestroy(stream_); }

  std::string name() const override { return "emulator"; }

  Stats launchLatency(const Plan& plan) override {
    auto once = [&] {
      VEK_OK(vekLaunchKernelGGL(benchEmpty, dim3(1), dim3(1), 0, stream_));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    // An untimed first launch keeps one-time set-up costs out of the samples even when the plan
    // has no warm-up.
    once();
    return measure(plan, 1, once);
  }

  Stats launchThroughput(const Plan& plan) override {
    auto burst = [&] {
      for (int i = 0; i < kBackToBackLaunches; ++i)
        VEK_OK(vekLaunchKernelGGL(benchEmpty, dim3(1), dim3(1), 0, stream_));
      // One synchronise closes the whole burst, and the time is divided by the number of launches,
      // so its cost is spread over all of them.
      VEK_OK(vekStreamSynchronize(stream_));
    };
    burst();
    return measure(plan, kBackToBackLaunches, burst);
  }

  Stats vectorSquare(const Plan& plan, size_t n) override {
    const std::vector<float> in = squareInput(n);
    DeviceBuffer<float> a(in.size()), c(in.size());
    a.upload(in);
    // Starts the output from zeros, so leftover memory cannot pass for a result.
    c.clear();
    auto once = [&] {
      VEK_OK(vekLaunchKernelGGL(benchVectorSquare, dim3(squareBlocks(n)), dim3(kSquareBlockSize), 0, stream_,
                                c.get(), a.get(), n));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    const std::vector<float> want = squareHost(in);
    once();
    expectEqual("emulator vector_square", c.download(), want);
    Stats s = measure(plan, 1, once);
    // The output now comes from the last timed repetition, so an error that appears only under
    // repeated launches is noticed too.
    expectEqual("emulator vector_square, after timing", c.download(), want);
    return s;
  }

  Stats reverse(const Plan& plan, unsigned blocks, unsigned blockSize) override {
    const std::vector<int> in = reverseInput(blocks, blockSize);
    DeviceBuffer<int> src(in.size()), dst(in.size());
    src.upload(in);
    dst.clear();
    auto once = [&] {
      // The fourth macro argument is the dynamic shared memory in bytes; benchReverseBlocks keeps
      // one int per item there, so it grows with blockSize.
      VEK_OK(vekLaunchKernelGGL(benchReverseBlocks, dim3(blocks), dim3(blockSize), blockSize * sizeof(int),
                                stream_, src.get(), dst.get(), static_cast<int>(blockSize)));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    const std::vector<int> want = reverseHost(in, blockSize);
    once();
    expectEqual("emulator reverse", dst.download(), want);
    // Dividing by the element count gives seconds per item: a repetition of 1 ms over 1,000,000
    // elements is reported as 1 ns.
    Stats s = measure(plan, static_cast<double>(in.size()), once);
    expectEqual("emulator reverse, after timing", dst.download(), want);
    return s;
  }

  // blockSize must be a power of two, as benchReduceBlocks halves it level by level. The output
  // has one sum per block, while the time is still given per input element.
  Stats reduce(const Plan& plan, unsigned blocks, unsigned blockSize) override {
    const std::vector<unsigned> in = reduceInput(blocks, blockSize);
    DeviceBuffer<unsigned> src(in.size()), sums(blocks);
    src.upload(in);
    sums.clear();
    auto once = [&] {
      VEK_OK(vekLaunchKernelGGL(benchReduceBlocks, dim3(blocks), dim3(blockSize),
                                blockSize * sizeof(unsigned), stream_, src.get(), sums.get()));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    const std::vector<unsigned> want = reduceHost(in, blockSize);
    once();
    expectEqual("emulator reduce", sums.download(), want);
    Stats s = measure(plan, static_cast<double>(in.size()), once);
    expectEqual("emulator reduce, after timing", sums.download(), want);
    return s;
  }

  Stats matmul(const Plan& plan, unsigned n) override {
    const MatmulInput in = matmulInput(n);
    DeviceBuffer<float> a(in.a.size()), b(in.b.size()), c(in.a.size());
    a.upload(in.a);
    b.upload(in.b);
    c.clear();
    // Rounds up so that a partial tile gets a block; for tiles of 16, n = 100 gives 7 blocks each
    // way. kMatmulTile has to agree with the 16 written into benchMatmul.
    const unsigned tiles = (n + kMatmulTile - 1) / kMatmulTile;
    auto once = [&] {
      VEK_OK(vekLaunchKernelGGL(benchMatmul, dim3(tiles, tiles), dim3(kMatmulTile, kMatmulTile), 0, stream_,
                                a.get(), b.get(), c.get(), static_cast<int>(n)));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    return checked("emulator matmul", plan, once, c, matmulHost(in));
  }

  Stats histogram(const Plan& plan, size_t bytes) override {
    const std::vector<unsigned char> data = histogramInput(bytes);
    DeviceBuffer<unsigned char> d(data.size());
    DeviceBuffer<unsigned> bins(kHistogramBins);
    d.upload(data);
    auto once = [&] {
      // The kernel adds to the bins, so they must be zeroed before each repetition or the counts
      // would pile up. Queued on the same stream, the clear runs before the kernel and is part of
      // the measured time.
      VEK_OK(vekMemsetAsync(bins.get(), 0, kHistogramBins * sizeof(unsigned), stream_));
      VEK_OK(vekLaunchKernelGGL(benchHistogram, dim3(histogramGrid(bytes)), dim3(kHistogramBlockSize), 0,
                                stream_, d.get(), bytes, bins.get()));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    return checked("emulator histogram", plan, once, bins, histogramHost(data));
  }

  Stats scan(const Plan& plan, size_t n) override {
    const std::vector<unsigned> in = scanInput(n);
    const unsigned blocks = scanBlocks(n);
    DeviceBuffer<unsigned> src(n), dst(n), totals(blocks);
    src.upload(in);
    dst.clear();
    auto once = [&] {
      // The three launches depend on each other's results, and the stream's order is enough to
      // keep them in sequence without a synchronise between them. The first one rewrites `dst` and
      // `totals` in full, so repetitions do not build on one another.
      VEK_OK(vekLaunchKernelGGL(benchScanBlocks, dim3(blocks), dim3(kScanBlockSize), 0, stream_, src.get(),
                                dst.get(), totals.get(), n));
      VEK_OK(vekLaunchKernelGGL(benchScanTotals, dim3(1), dim3(kScanBlockSize), 0, stream_, totals.get(),
                                blocks));
      VEK_OK(vekLaunchKernelGGL(benchScanAdd, dim3(blocks), dim3(kScanBlockSize), 0, stream_, dst.get(),
                                totals.get(), n));
      VEK_OK(vekStreamSynchronize(stream_));
    };
    return checked("emulator scan", plan, once, dst, scanHost(in));
  }

 private:
  // Checked once before timing and once after the last repetition.
  template <typename T, typename Body>
  static Stats checked(const std::string& what, const Plan& plan, Body once, const DeviceBuffer<T>& out,
                       const std::vector<T>& want) {
    once();
    expectEqual(what.c_str(), out.download(), want);
    Stats s = measure(plan, 1, once);
    expectEqual((what + ", after timing").c_str(), out.download(), want);
    return s;
  }

  vekStream_t stream_ = nullptr;
};

}  // namespace

std::unique_ptr<Side> makeVekSide() {
  return std::make_unique<VekSide>();
}

std::string vekArchName() {
  vekDeviceProp_t props{};
  VEK_OK(vekGetDeviceProperties(&props, 0));
  return props.archName;
}

std::string vekKernelPaths() {
  static const std::pair<BenchKernel, const char*> kKernels[] = {
      {BenchKernel::kEmpty, "benchEmpty"},           {BenchKernel::kVectorSquare, "benchVectorSquare"},
      {BenchKernel::kReverse, "benchReverseBlocks"}, {BenchKernel::kReduce, "benchReduceBlocks"},
      {BenchKernel::kMatmul, "benchMatmul"},         {BenchKernel::kHistogram, "benchHistogram"},
      {BenchKernel::kScanBlocks, "benchScanBlocks"}, {BenchKernel::kScanTotals, "benchScanTotals"},
      {BenchKernel::kScanAdd, "benchScanAdd"}};
  std::string out;
  for (const auto& k : kKernels) {
    const char* reason = nullptr;
    // The answer is the same for every kernel when the runtime is not the emulator, so the first
    // refusal ends the loop.
    if (!benchKernelPath(k.first, &reason)) return "not known (the runtime is not the emulator)";
    if (!out.empty()) out += "; ";
    out +=
        std::string(k.second) + ": " + (reason ? std::string("fibers (") + reason + ")" : "block function");
  }
  return out;
}

std::string vekDescription() {
  int count = 0;
  VEK_OK(vekGetDeviceCount(&count));
  // Tested before device 0 is queried, to give a plain message when there is none.
  if (count < 1) throw BenchError("the vek runtime reports no device");
  vekDeviceProp_t props{};
  VEK_OK(vekGetDeviceProperties(&props, 0));
  return std::to_string(count) + " device(s), device 0: " + props.name + " (" + props.archName + ", " +
         std::to_string(props.multiProcessorCount) + " compute units)";
}

// Loads the code object, runs its hello_world on 64 floats and expects the output to equal the
// input. Any failed call throws.
void vekCheckCodeObject(const std::string& path) {
  constexpr int kLen = 64;
  std::vector<float> a(kLen);
  for (int i = 0; i < kLen; ++i) a[i] = static_cast<float>(i);
  DeviceBuffer<float> ad(kLen), bd(kLen);
  ad.upload(a);
  bd.clear();
  vekModule_t module = nullptr;
  vekFunction_t function = nullptr;
  VEK_OK(vekSetDevice(0));
  VEK_OK(vekModuleLoad(&module, path.c_str()));
  VEK_OK(vekModuleGetFunction(&function, module, "hello_world"));
  // Packed argument buffer: the members must match the kernel's parameters in order and layout,
  // input pointer first, then output.
  struct {
    void* a;
    void* b;
  } args{ad.get(), bd.get()};
  // The launch takes the size through a pointer, so it needs a variable that lives until the call.
  size_t argSize = sizeof args;
  void* config[] = {VEK_LAUNCH_PARAM_BUFFER_POINTER, &args, VEK_LAUNCH_PARAM_BUFFER_SIZE, &argSize,
                    VEK_LAUNCH_PARAM_END};
  // One block of 64 items, no dynamic shared memory, default stream; the kernel arguments come
  // through `config`, so the plain parameter array is null.
  VEK_OK(vekModuleLaunchKernel(function, 1, 1, 1, kLen, 1, 1, 0, nullptr, nullptr, config));
  // The kernel must be finished before its module is unloaded and the output read.
  VEK_OK(vekDeviceSynchronize());
  VEK_OK(vekModuleUnload(module));
  expectEqual(("hello_world of " + path).c_str(), bd.download(), a);
}

Stats vekModuleCycle(const Plan& plan, const std::string& path) {
  // Proves once that the file loads and computes correctly; the timed body then covers load,
  // lookup and unload without a launch.
  vekCheckCodeObject(path);
  return measure(plan, 1, [&] {
    vekModule_t module = nullptr;
    vekFunction_t function = nullptr;
    VEK_OK(vekModuleLoad(&module, path.c_str()));
    VEK_OK(vekModuleGetFunction(&function, module, "hello_world"));
    VEK_OK(vekModuleUnload(module));
  });
}

}  // namespace vekbench
