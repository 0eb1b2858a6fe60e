// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "device/region_snapshot.h"

#include <link.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "device/runtime.h"
#include "memory/host_memory.h"
#include "memory/memory.h"
#include "memory/region_generation.h"

namespace vekemu {

namespace {

struct Snapshot {
  uint64_t generation = 0;
  unsigned long long imageAdds = 0, imageSubs = 0;  // the loader's counters when taken
  std::vector<Span> spans;                          // sorted by base, not overlapping
};

// One per thread that ever read a snapshot; never freed, reused after the
// thread ends.
struct HazardSlot {
  std::atomic<const Snapshot*> held{nullptr};
  std::atomic<bool> taken{false};
  HazardSlot* next = nullptr;
};

std::atomic<HazardSlot*> gSlots{nullptr};
std::atomic<const Snapshot*> gCurrent{nullptr};
std::mutex gRebuild;                    // writers of gCurrent
std::vector<const Snapshot*> gRetired;  // under gRebuild

HazardSlot* acquireSlot() {
  for (HazardSlot* s = gSlots.load(std::memory_order_acquire); s; s = s->next) {
    bool expected = false;
    if (!s->taken.load(std::memory_order_relaxed) && s->taken.compare_exchange_strong(expected, true))
      return s;
  }
  auto* s = new HazardSlot;
  s->taken.store(true, std::memory_order_relaxed);
  s->next = gSlots.load(std::memory_order_relaxed);
  while (!gSlots.compare_exchange_weak(s->next, s, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return s;
}

struct SlotOwner {
  HazardSlot* slot = acquireSlot();
  ~SlotOwner() {
    slot->held.store(nullptr, std::memory_order_release);
    slot->taken.store(false, std::memory_order_release);
  }
};

HazardSlot* mySlot() {
  static thread_local SlotOwner owner;
  return owner.slot;
}

int addImage(dl_phdr_info* info, size_t, void* data) {
  auto* spans = static_cast<std::vector<Span>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    Span s;
    s.base = info->dlpi_addr + ph.p_vaddr;
    s.size = ph.p_memsz;
    s.kind = SpanKind::StaticData;
    spans->push_back(s);
  }
  return 0;
}

struct LoaderCounters {
  unsigned long long adds = 0, subs = 0;
};

int readCounters(dl_phdr_info* info, size_t size, void* data) {
  auto* c = static_cast<LoaderCounters*>(data);
  if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
    c->adds = info->dlpi_adds;
    c->subs = info->dlpi_subs;
  }
  return 1;  // the counters are the same in every entry
}

const Snapshot* build(uint64_t generation) {
  auto* s = new Snapshot;
  s->generation = generation;
  LoaderCounters c;
  dl_iterate_phdr(readCounters, &c);
  s->imageAdds = c.adds;
  s->imageSubs = c.subs;
  std::vector<Region> regions;
  for (auto& d : runtime().devices) d->memory.copyRegions(&regions);
  hostMemory().copyRegions(&regions);
  for (const Region& r : regions) {
    Span sp;
    sp.base = r.base;
    sp.size = r.size;
    // A registered host range may lie in an image's data, as variables do.
    sp.kind = r.kind == RegionKind::Heap ? SpanKind::Allocation : SpanKind::DeviceVariable;
    sp.device = r.device;
    s->spans.push_back(sp);
  }
  // Module globals lie inside their image's data: the region comes first
  // so that the nearest-allocation search names it.
  std::vector<Span> images;
  dl_iterate_phdr(addImage, &images);
  std::sort(s->spans.begin(), s->spans.end(), [](const Span& a, const Span& b) { return a.base < b.base; });
  s->spans.insert(s->spans.end(), images.begin(), images.end());
  std::stable_sort(s->spans.begin(), s->spans.end(),
                   [](const Span& a, const Span& b) { return a.base < b.base; });
  return s;
}

// Frees retired snapshots no reader holds; the caller holds gRebuild.
void reclaim() {
  std::vector<const Snapshot*> held;
  for (HazardSlot* h = gSlots.load(std::memory_order_acquire); h; h = h->next)
    if (const Snapshot* p = h->held.load(std::memory_order_seq_cst)) held.push_back(p);
  auto inUse = [&](const Snapshot* s) { return std::find(held.begin(), held.end(), s) != held.end(); };
  auto keep = std::remove_if(gRetired.begin(), gRetired.end(), [&](const Snapshot* s) {
    if (inUse(s)) return false;
    delete s;
    return true;
  });
  gRetired.erase(keep, gRetired.end());
}

void publish(bool imagesToo) {
  std::lock_guard<std::mutex> lock(gRebuild);
  const Snapshot* old = gCurrent.load(std::memory_order_acquire);
  const uint64_t g = regionGeneration();
  if (old && old->generation == g && !imagesToo) return;  // another reader rebuilt it
  if (old && imagesToo) {
    LoaderCounters c;
    dl_iterate_phdr(readCounters, &c);
    if (old->generation == g && c.adds == old->imageAdds && c.subs == old->imageSubs) return;
  }
  gCurrent.store(build(g), std::memory_order_seq_cst);
  if (old) gRetired.push_back(old);
  reclaim();
}

// Holds the current snapshot for the calling thread while it lives.
class Reader {
 public:
  Reader() : slot_(mySlot()) {
    for (;;) {
      const Snapshot* s = gCurrent.load(std::memory_order_acquire);
      slot_->held.store(s, std::memory_order_seq_cst);
      if (s == gCurrent.load(std::memory_order_seq_cst)) {
        s_ = s;
        break;
      }
    }
  }
  ~Reader() { slot_->held.store(nullptr, std::memory_order_release); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  const Snapshot* get() const { return s_; }

 private:
  HazardSlot* slot_;
  const Snapshot* s_ = nullptr;
};

// The last span starting at or below `p`, or the end.
std::vector<Span>::const_iterator floorSpan(const std::vector<Span>& v, uintptr_t p) {
  auto it = std::upper_bound(v.begin(), v.end(), p, [](uintptr_t a, const Span& s) { return a < s.base; });
  return it == v.begin() ? v.end() : it - 1;
}

bool holdingIn(const Snapshot* s, uintptr_t p, size_t size, Span* out) {
  if (!s) return false;
  const auto& v = s->spans;
  // Only device variables nest (inside their image's data), so the scan
  // goes back over them alone.
  for (auto it = floorSpan(v, p); it != v.end(); --it) {
    const Span& sp = *it;
    const size_t off = p - sp.base;
    if ((off < sp.size || (sp.size == 0 && off == 0)) && size <= sp.size - off) {
      *out = sp;
      return true;
    }
    if (sp.kind != SpanKind::DeviceVariable || it == v.begin()) break;
  }
  return false;
}

}  // namespace

namespace {

// The spans this thread found last, valid while the generation stays: a
// kernel touches a few buffers again and again.
struct LastHits {
  uint64_t generation = 0;
  Span spans[4];
  unsigned used = 0, next = 0;
};
thread_local LastHits tLast;

bool lastHit(uint64_t generation, uintptr_t p, size_t size, Span* out) {
  LastHits& c = tLast;
  if (c.generation != generation) return false;
  for (unsigned i = 0; i < c.used; ++i) {
    const Span& s = c.spans[i];
    if (p - s.base < s.size && size <= s.size - (p - s.base)) {
      *out = s;
      return true;
    }
  }
  return false;
}

void remember(uint64_t generation, const Span& s) {
  LastHits& c = tLast;
  if (c.generation != generation) {
    c.generation = generation;
    c.used = c.next = 0;
  }
  c.spans[c.next] = s;
  c.next = (c.next + 1) % 4;
  if (c.used < 4) ++c.used;
}

// In the current snapshot; `fresh`: only if it is of the current generation.
bool holdingNow(uintptr_t p, size_t size, Span* out, bool fresh) {
  Reader r;
  const Snapshot* s = r.get();
  if (!s || (fresh && s->generation != regionGeneration())) return false;
  if (!holdingIn(s, p, size, out)) return false;
  remember(s->generation, *out);
  return true;
}

}  // namespace

bool spanHolding(uintptr_t p, size_t size, Span* out, bool recheckImages) {
  if (lastHit(regionGeneration(), p, size, out)) return true;
  if (holdingNow(p, size, out, true)) return true;
  // A snapshot made after this call began holds every region made before
  // the launch, even if other threads have changed theirs since.
  publish(false);
  if (holdingNow(p, size, out, false)) return true;
  if (!recheckImages) return false;
  // Perhaps in an object loaded since the snapshot was taken.
  publish(true);
  return holdingNow(p, size, out, false);
}

bool spanNear(uintptr_t p, size_t reach, Span* out) {
  Reader r;
  const Snapshot* s = r.get();
  if (!s) return false;
  bool found = false;
  size_t best = reach;
  for (const Span& sp : s->spans) {
    if (sp.kind == SpanKind::StaticData) continue;
    size_t d;
    if (p < sp.base)
      d = sp.base - p;
    else if (p - sp.base < sp.size)
      d = 0;
    else
      d = p - (sp.base + sp.size) + 1;
    if (d < best || (d == 0 && !found)) {
      best = d;
      *out = sp;
      found = true;
    }
  }
  return found;
}

}  // namespace vekemu
