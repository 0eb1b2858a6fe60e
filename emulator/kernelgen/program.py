# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""One source file holding many generated kernels and a host program that
launches each and prints a digest of everything it wrote.

The program prints one line per kernel:
    K <index> <launch error> <sync error> <fnv-1a 64 of every output byte>
and, given `--dump`, the output words after it. It stops after the first
kernel that reports an error, since the runtime may keep that error for the
next call; the runner starts it again after that kernel.
"""

import random

from generator import ACC64_INIT, ACC_INIT, NACC, NACC64, NIN, NKC, render_kernel

PRELUDE = r"""#include <vek/vek_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

struct KgRec {
  unsigned n;
  int w[4];
  float f;
};

__constant__ int kc[%(nkc)d] = {%(kc)s};

__device__ inline unsigned long long kgBits(int v) { return (unsigned long long)(unsigned)v; }
__device__ inline unsigned long long kgBits(unsigned v) { return v; }
__device__ inline unsigned long long kgBits(long long v) { return (unsigned long long)v; }
__device__ inline unsigned long long kgBits(float v) {
  unsigned u;
  memcpy(&u, &v, sizeof u);
  return u;
}
__device__ inline unsigned long long kgBits(double v) {
  unsigned long long u;
  memcpy(&u, &v, sizeof u);
  return u;
}
"""

HOST = r"""
namespace {

struct KgCase {
  const char* name;
  vekError_t (*launch)(const int* in, unsigned long long* out, unsigned* acc, unsigned long long* acc64,
                       unsigned* counter, long long* partial);
  unsigned long long outSlots;
  unsigned blocks;
};

%(launchers)s

const KgCase kCases[] = {
%(table)s
};

unsigned long long fnv(unsigned long long h, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

}  // namespace

// kgprog [FIRST [LAST]] [--dump]: the kernels FIRST..LAST (indices, inclusive).
int main(int argc, char** argv) {
  const size_t count = sizeof kCases / sizeof kCases[0];
  size_t first = 0, last = count - 1;
  bool dump = false;
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0) {
      dump = true;
      continue;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[i], &end, 10);
    if (!*argv[i] || *end || v >= count) {
      std::fprintf(stderr, "kgprog: '%%s' is not a kernel index below %%zu\n", argv[i], count);
      return 2;
    }
    (pos++ == 0 ? first : last) = v;
  }
  if (pos == 1) last = first;
  std::vector<int> host(%(nin)d);
  for (int i = 0; i < %(nin)d; ++i) host[i] = (i * 7) %% 13 - 6 + (i %% 5) * 3;
  int* in = nullptr;
  if (vekMalloc((void**)&in, sizeof(int) * host.size()) != vekSuccess ||
      vekMemcpy(in, host.data(), sizeof(int) * host.size(), vekMemcpyHostToDevice) != vekSuccess) {
    std::fprintf(stderr, "kgprog: cannot set up the input\n");
    return 3;
  }
  const unsigned accInit[%(nacc)d] = {%(accinit)s};
  const unsigned long long acc64Init[%(nacc64)d] = {%(acc64init)s};
  for (size_t k = first; k <= last; ++k) {
    const KgCase& c = kCases[k];
    std::vector<unsigned long long> out(c.outSlots + 1, 0);
    std::vector<long long> partial(c.blocks, 0);
    unsigned counter = 0;
    unsigned long long *dOut = nullptr, *dAcc64 = nullptr;
    unsigned *dAcc = nullptr, *dCounter = nullptr;
    long long* dPartial = nullptr;
    vekMalloc((void**)&dOut, out.size() * 8);
    vekMalloc((void**)&dAcc, sizeof accInit);
    vekMalloc((void**)&dAcc64, sizeof acc64Init);
    vekMalloc((void**)&dCounter, sizeof counter);
    vekMalloc((void**)&dPartial, partial.size() * 8);
    vekMemcpy(dOut, out.data(), out.size() * 8, vekMemcpyHostToDevice);
    vekMemcpy(dAcc, accInit, sizeof accInit, vekMemcpyHostToDevice);
    vekMemcpy(dAcc64, acc64Init, sizeof acc64Init, vekMemcpyHostToDevice);
    vekMemcpy(dCounter, &counter, sizeof counter, vekMemcpyHostToDevice);
    vekMemcpy(dPartial, partial.data(), partial.size() * 8, vekMemcpyHostToDevice);
    const vekError_t launched = c.launch(in, dOut, dAcc, dAcc64, dCounter, dPartial);
    const vekError_t synced = vekDeviceSynchronize();
    unsigned acc[%(nacc)d];
    unsigned long long acc64[%(nacc64)d];
    unsigned long long h = 14695981039346656037ull;
    if (launched == vekSuccess && synced == vekSuccess) {
      vekMemcpy(out.data(), dOut, out.size() * 8, vekMemcpyDeviceToHost);
      vekMemcpy(acc, dAcc, sizeof acc, vekMemcpyDeviceToHost);
      vekMemcpy(acc64, dAcc64, sizeof acc64, vekMemcpyDeviceToHost);
      vekMemcpy(&counter, dCounter, sizeof counter, vekMemcpyDeviceToHost);
      vekMemcpy(partial.data(), dPartial, partial.size() * 8, vekMemcpyDeviceToHost);
      h = fnv(h, out.data(), out.size() * 8);
      h = fnv(h, acc, sizeof acc);
      h = fnv(h, acc64, sizeof acc64);
      h = fnv(h, &counter, sizeof counter);
      h = fnv(h, partial.data(), partial.size() * 8);
    }
    std::printf("K %%zu %%d %%d %%016llx\n", k, (int)launched, (int)synced, h);
    if (dump && launched == vekSuccess && synced == vekSuccess) {
      for (size_t i = 0; i < c.outSlots; ++i) std::printf("out[%%zu] %%016llx\n", i, out[i]);
      for (int i = 0; i < %(nacc)d; ++i) std::printf("acc[%%d] %%08x\n", i, acc[i]);
      for (int i = 0; i < %(nacc64)d; ++i) std::printf("acc64[%%d] %%016llx\n", i, acc64[i]);
      std::printf("counter %%u\n", counter);
      for (size_t i = 0; i < partial.size(); ++i) std::printf("partial[%%zu] %%lld\n", i, partial[i]);
    }
    std::fflush(stdout);
    vekFree(dOut);
    vekFree(dAcc);
    vekFree(dAcc64);
    vekFree(dCounter);
    vekFree(dPartial);
    if (launched != vekSuccess || synced != vekSuccess) return 0;
  }
  return 0;
}
"""


def constant_table():
    rnd = random.Random(12345)
    return [rnd.randint(-3, 7) for _ in range(NKC)]


def launcher(k, dyn):
    (gx, gy), (bx, by, bz) = k.launch
    rn, rw, rf = k.rec
    return ("vekError_t launch_%s(const int* in, unsigned long long* out, unsigned* acc, unsigned long long* acc64,\n"
            "                     unsigned* counter, long long* partial) {\n"
            "  const KgRec rec = {%du, {%s}, %sf};\n"
            "  return vekLaunchKernelGGL(%s, dim3(%d, %d), dim3(%d, %d, %d), %d, 0, in, %du, %du, rec, out, acc, acc64,\n"
            "                            counter, partial);\n"
            "}\n") % (k.name, rn, ", ".join(str(w) for w in rw), repr(float(rf)), k.name, gx, gy, bx, by, bz, dyn,
                      k.n, k.a1)


def program(kernels):
    """The source text of a program running `kernels` in order."""
    parts = [PRELUDE % {"nkc": NKC, "kc": ", ".join(str(v) for v in constant_table())}]
    launchers, table = [], []
    for k in kernels:
        glob, text, dyn = render_kernel(k)
        parts.append("// seed %d: %s" % (k.seed, " ".join(k.features())))
        if glob:
            parts.append(glob)
        parts.append(text)
        launchers.append(launcher(k, dyn))
        (gx, gy), _ = k.launch
        table.append('    {"%s", launch_%s, %du, %du},' % (k.name, k.name, k.out_slots(), gx * gy))
    parts.append(HOST % {"launchers": "\n".join(launchers), "table": "\n".join(table), "nin": NIN, "nacc": NACC,
                         "nacc64": NACC64, "accinit": ", ".join("0x%xu" % v for v in ACC_INIT),
                         "acc64init": ", ".join("0x%xull" % v for v in ACC64_INIT)})
    return "\n".join(parts)
