// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points of compiled device code's checks. A checked access asks,
// once per pointer it starts from, which region that pointer lies in
// (__vek_check_region) and compares each access with it inline; only an
// access outside calls __vek_check_access, which looks the address up
// again (the pointer may have moved into another region) and ends the
// work-item when it lies nowhere it may touch. Outside a work-item (host
// code calling a device function) everything passes.
#include "fault/device_checks.h"

#include <link.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/address_space.h"
#include "device/region_snapshot.h"
#include "fiber/fiber.h"

namespace vekemu {

namespace {

// The whole frame, static part first.
struct BlockShared {
  uintptr_t start = 0;
  size_t bytes = 0;
  size_t staticBytes = 0;
};
thread_local BlockShared tShared;

// The thread's instances of the loaded objects' thread-local storage (and
// __shared__ variables of code compiled without the block pass).
thread_local std::vector<Span> tTls;

int addTls(dl_phdr_info* info, size_t size, void* data) {
  if (size < offsetof(dl_phdr_info, dlpi_tls_data) + sizeof info->dlpi_tls_data || !info->dlpi_tls_data)
    return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_TLS || ph.p_memsz == 0) continue;
    Span s;
    s.base = reinterpret_cast<uintptr_t>(info->dlpi_tls_data);
    s.size = ph.p_memsz;
    s.kind = SpanKind::StaticData;
    static_cast<std::vector<Span>*>(data)->push_back(s);
  }
  return 0;
}

bool within(uintptr_t p, size_t size, uintptr_t base, size_t len) {
  return p - base < len && size <= len - (p - base);
}

bool inTls(uintptr_t p, size_t size, Span* out, bool refresh) {
  if (refresh) {
    tTls.clear();
    dl_iterate_phdr(addTls, &tTls);
  }
  for (const Span& s : tTls)
    if (within(p, size, s.base, s.size)) {
      *out = s;
      return true;
    }
  return false;
}

// The memory [p, p + size) may be touched by the running item in, if any.
// `thorough`: also look for objects loaded and thread-local storage made
// since the last look (before an access is reported).
bool allowedRange(const ItemFiber& f, uintptr_t p, size_t size, Span* out, bool thorough) {
  out->kind = SpanKind::StaticData;
  out->device = -1;
  if (tShared.bytes && within(p, size, tShared.start, tShared.bytes)) {
    out->base = tShared.start;
    out->size = tShared.bytes;
    return true;
  }
  const auto stackBase = reinterpret_cast<uintptr_t>(f.stack.bottom);
  // An access below the stack is an overflow: the guard's fault says so.
  if (f.stack.contains(p) || f.stack.inGuard(p)) {
    out->base = stackBase;
    out->size = f.stack.size();
    return true;
  }
  const auto wi = reinterpret_cast<uintptr_t>(&f.wi);
  if (within(p, size, wi, sizeof f.wi)) {
    out->base = wi;
    out->size = sizeof f.wi;
    return true;
  }
  if (inBlockScratch(p, size)) {
    // Not cached: the scratch moves when it grows.
    out->base = p;
    out->size = size;
    return true;
  }
  if (spanHolding(p, size, out, thorough)) return true;
  return inTls(p, size, out, tTls.empty()) || (thorough && inTls(p, size, out, true));
}

std::string hex(uintptr_t a) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%" PRIxPTR, a);
  return buf;
}

std::string byteCount(uintptr_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string placeOf(uintptr_t a) {
  if (tShared.start && a >= tShared.start - 4096 && a < tShared.start + tShared.bytes + 4096) {
    const size_t staticBytes = tShared.staticBytes, dynamicBytes = tShared.bytes - staticBytes;
    if (a < tShared.start) {
      if (!staticBytes)
        return byteCount(tShared.start - a) + " before the start of the block's dynamic shared memory " +
               "(the launch asked for " + std::to_string(dynamicBytes) + " bytes)";
      return byteCount(tShared.start - a) + " before the start of the block's shared memory (" +
             byteCount(staticBytes) + " of __shared__ variables, then the " + std::to_string(dynamicBytes) +
             " bytes of dynamic shared memory the launch asked for)";
    }
    return byteCount(a - tShared.start - tShared.bytes) +
           " past the end of the block's dynamic shared memory (the launch asked for " +
           std::to_string(dynamicBytes) + " bytes" +
           (staticBytes ? ", after " + byteCount(staticBytes) + " of __shared__ variables" : std::string()) +
           ")";
  }
  Span s;
  // In an allocation's slack or guard page: that allocation, even when
  // another one starts closer above.
  Region r;
  if (findRegionNear(reinterpret_cast<const void*>(a), &r)) {
    s.base = r.base;
    s.size = r.size;
    s.kind = r.kind == RegionKind::Heap ? SpanKind::Allocation : SpanKind::DeviceVariable;
    s.device = r.device;
  } else if (!spanNear(a, 1 << 20, &s)) {
    return "not in or next to a device allocation or the block's shared memory";
  }
  const std::string what =
      std::string(s.kind == SpanKind::Allocation ? "device allocation " : "device variable ") + hex(s.base) +
      " (" + std::to_string(s.size) + " bytes" +
      (s.device >= 0 ? ", device " + std::to_string(s.device) : std::string()) + ")";
  if (a < s.base) return byteCount(s.base - a) + " before the start of " + what;
  if (a - s.base < s.size) return "at offset " + std::to_string(a - s.base) + " of " + what;
  return byteCount(a - (s.base + s.size)) + " past the end of " + what;
}

[[noreturn]] void endItem(ItemFiber* f) {
  leaveFaultedItem(f);
}

}  // namespace

void setBlockShared(const char* dynamicStart, size_t dynamicBytes, size_t staticBytes) {
  tShared.start = reinterpret_cast<uintptr_t>(dynamicStart) - staticBytes;
  tShared.bytes = staticBytes + dynamicBytes;
  tShared.staticBytes = staticBytes;
}

}  // namespace vekemu

using vekemu::ItemFiber;

struct VekCheckRegion {
  uintptr_t base;
  size_t size;
};

// The region `p` lies in; empty when none, so that every access through
// it takes the slow path and is looked up itself.
VEK_API VekCheckRegion __vek_check_region(const void* p) noexcept {
  const ItemFiber* f = vekemu::runningFiber();
  if (!f) return {0, ~size_t(0)};
  vekemu::Span s;
  if (!vekemu::allowedRange(*f, reinterpret_cast<uintptr_t>(p), 1, &s, false)) return {0, 0};
  return {s.base, s.size};
}

VEK_API void __vek_check_access(const void* p, size_t size, const char* site) noexcept {
  ItemFiber* f = vekemu::runningFiber();
  const auto a = reinterpret_cast<uintptr_t>(p);
  vekemu::Span s;
  if (!f || size == 0 || vekemu::allowedRange(*f, a, size, &s, true)) return;
  vekemu::ItemFault& r = f->fault;
  r = vekemu::ItemFault();
  r.checkedAccess = true;
  r.addr = a;
  r.accessSize = size;
  r.site = site;
  // The first byte outside: an access (or a loop's range) that starts
  // inside a region names where it leaves it.
  uintptr_t first = a;
  if (vekemu::allowedRange(*f, a, 1, &s, false)) first = s.base + s.size;
  r.addr = first;
  r.rangeStart = a;
  {
    const std::string place = vekemu::placeOf(first);
    std::snprintf(r.place, sizeof r.place, "%s", place.c_str());
  }
  vekemu::endItem(f);
}

// An access outside an object whose bounds the compiler knew: a local, a
// global or __shared__ variable, a block from malloc or new in device code.
VEK_API void __vek_check_fail(const void* p, size_t size, const char* site, uintptr_t base, size_t len,
                              const char* object) noexcept {
  ItemFiber* f = vekemu::runningFiber();
  if (!f || size == 0) return;
  const auto a = reinterpret_cast<uintptr_t>(p);
  vekemu::ItemFault& r = f->fault;
  r = vekemu::ItemFault();
  r.checkedAccess = true;
  // A loop's range that starts inside the object leaves it at its end.
  const uintptr_t first = a - base < len ? base + len : a;
  r.addr = first;
  r.rangeStart = a;
  r.accessSize = size;
  r.site = site;
  if (first < base)
    std::snprintf(r.place, sizeof r.place, "%s before the start of %s",
                  vekemu::byteCount(base - first).c_str(), object);
  else
    std::snprintf(r.place, sizeof r.place, "%s past the end of %s",
                  vekemu::byteCount(first - base - len).c_str(), object);
  vekemu::endItem(f);
}

// A trap, abort() or division by zero in device code: `what` says which,
// and where when the compile had debug information.
VEK_API void __vek_device_trap(const char* what) noexcept {
  ItemFiber* f = vekemu::runningFiber();
  if (!f) std::abort();
  vekemu::ItemFault& r = f->fault;
  r = vekemu::ItemFault();
  r.trap = what;
  vekemu::endItem(f);
}

// The C library's, declared also when NDEBUG hides it.
// fault/device_assert.cc: where the kernel header sends `assert`.
extern "C" [[noreturn]] void __vek_assert_fail(const char* expr, const char* file, unsigned int line,
                                               const char* function) noexcept;

// A failed assert the pass found still calling the C library (a source that
// declared it before the kernel header): the same as the header's entry.
VEK_API void __vek_device_assert(const char* expr, const char* file, unsigned int line,
                                 const char* function) noexcept {
  __vek_assert_fail(expr, file, line, function);
}
