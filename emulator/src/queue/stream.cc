// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "queue/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/debug.h"
#include "core/errors.h"
#include "core/thread_end.h"
#include "core/threads.h"
#include "device/device.h"
#include "device/runtime.h"

namespace vekemu {

// The server starts with the stream, so that queueing work later needs
// nothing that can fail.
Stream::Stream(Device* d, unsigned f, bool n) : device(d), flags(f), isNull(n) {
  server_ = startRuntimeThread([this] { serve(); });
}

Stream::~Stream() {
  stop_.store(true, std::memory_order_seq_cst);
  work_.notify();
  if (server_.joinable()) server_.join();
}

namespace {

uint32_t slotsFor(uint32_t bytes) {
  return bytes <= RecordSlot::kHeadBytes
             ? 1
             : 1 + (bytes - RecordSlot::kHeadBytes + RecordSlot::kMoreBytes - 1) / RecordSlot::kMoreBytes;
}

// A StreamOp as a record: its pointer; the op waits for its own dependencies.
struct OpPayload {
  StreamOp* op;
};

const char* opWhat(const void* payload) {
  return static_cast<const OpPayload*>(payload)->op->what();
}

vekError_t runOpRecord(void* payload, std::string* why) {
  std::unique_ptr<StreamOp> op(static_cast<OpPayload*>(payload)->op);
  for (const StreamDep& dep : op->deps) dep.stream->waitFor(dep.seq, kServerSpinNs);
  return op->run(why);
}

const RecordType kOpRecord{&runOpRecord, nullptr};

constexpr uint64_t kPrefetchSlots = 4;

// What the server gathers a record into: the wait it starts with, then the payload.
struct alignas(64) Gathered {
  uint64_t afterNull;
  unsigned char payload[Stream::kMaxPayload];
};

}  // namespace

uint64_t Stream::enqueue(std::unique_ptr<StreamOp> op) noexcept {
  const OpPayload p{op.release()};
  return enqueue(kOpRecord, &p, sizeof p);
}

uint64_t Stream::enqueue(const RecordType& type, const void* payload, uint32_t bytes, Stream* nullStream,
                         uint64_t afterNull) noexcept {
  if (!nullStream) afterNull = 0;
  if (afterNull && nullStream_.load(std::memory_order_relaxed) != nullStream)
    nullStream_.store(nullStream, std::memory_order_relaxed);
  // The wait on the null stream travels as the first 8 bytes of the payload.
  unsigned char buf[sizeof(uint64_t) + kMaxPayload];
  std::memcpy(buf, &afterNull, sizeof afterNull);
  std::memcpy(buf + sizeof afterNull, payload, bytes);
  bytes += sizeof afterNull;
  const uint32_t n = slotsFor(bytes);
  const uint64_t first = enqueued_.fetch_add(n, std::memory_order_acq_rel) + 1;
  const uint64_t last = first + n - 1;
  hostCpu_.publish();
  // The slots are free once the records that held them are done.
  // Acquire: the seen completion carries the server's last reads of the
  // slots (whoever saw it acquired it from the server and released it here).
  if (last > kSlots && seenDone_.load(std::memory_order_acquire) < last - kSlots) {
    if (!done(last - kSlots)) done_.wait([&] { return done(last - kSlots); }, kHostSpinNs, &serverCpu_);
    noteDone(lastCompleted());
  }
  RecordSlot& head = slots_[first % kSlots];
  const uint32_t inHead = std::min(bytes, RecordSlot::kHeadBytes);
  head.first.type = &type;
  head.first.bytes = static_cast<uint16_t>(bytes);
  head.first.stamp = handOffStamp();
  std::memcpy(head.first.head, buf, inHead);
  uint32_t at = inHead;
  for (uint64_t t = first + 1; t <= last; ++t) {
    RecordSlot& more = slots_[t % kSlots];
    // Never mistaken for a record's start: tickets begin at 1.
    more.seq.store(0, std::memory_order_relaxed);
    const uint32_t part = std::min(bytes - at, RecordSlot::kMoreBytes);
    std::memcpy(more.more, buf + at, part);
    at += part;
  }
  head.seq.store(first, std::memory_order_release);
  work_.notify(1);
  // The next record's slot, once the server is known to be done with it: in
  // a burst the host then writes lines it already owns.
  if (last + 1 <= kSlots || seenDone_.load(std::memory_order_relaxed) >= last + 1 - kSlots)
    prefetchForWrite(&slots_[(last + 1) % kSlots]);
  return last;
}

void Stream::noteDone(uint64_t seq) {
  if (seenDone_.load(std::memory_order_relaxed) < seq) seenDone_.store(seq, std::memory_order_release);
}

void Stream::waitFor(uint64_t seq, int64_t spinNs) {
  if (!done(seq)) {
    hostCpu_.publish();
    done_.wait([&] { return completed_.load(std::memory_order_acquire) >= seq; }, spinNs, &serverCpu_);
  }
  noteDone(seq);
}

void Stream::runRecord(const RecordType& type, void* payload) {
  // No allocation on the failure paths: memory may be what ran out.
  vekError_t e;
  std::string why;
  const char* what = type.what ? type.what : opWhat(payload);
  try {
    e = type.run(payload, &why);
  } catch (const std::bad_alloc&) {
    fail(vekErrorOutOfMemory, "host memory exhausted", what);
    return;
  } catch (const std::exception& x) {
    fail(vekErrorUnknown, x.what(), what);
    return;
  }
  if (e != vekSuccess) fail(e, why.c_str(), what);
}

void Stream::serve() {
  // Stepping aside costs two system calls; a host that follows the server
  // from CPU to CPU must not make it do that all the time.
  constexpr int64_t kMoveEveryNs = 1000 * 1000;
  int64_t nextMove = 0;
  uint64_t next = 1;
  Gathered g;
  refreshAllowed();
  const Placement placement = runtime().settings.placement;
  for (;;) {
    RecordSlot& head = slots_[next % kSlots];
    auto published = [&] { return head.seq.load(std::memory_order_acquire) == next; };
    bool waited = false;
    uint16_t waitFrom = 0, seen = 0;
    int64_t now = 0;
    if (!published()) {
      now = monotonicNs();
      if (hostCpu_.get() == sched_getcpu() && now > nextMove) {
        moveOffCpu(sched_getcpu());
        nextMove = now + kMoveEveryNs;
      }
      serverCpu_.publish();
      waitFrom = handOffStamp();
      work_.wait([&] { return published() || stop_.load(std::memory_order_acquire); }, kServerSpinNs,
                 &hostCpu_);
      seen = handOffStamp();
      if (!published()) {
        runThreadEnd();
        return;
      }
      waited = true;
    }
    const RecordType& type = *head.first.type;
    const uint32_t bytes = head.first.bytes;
    const uint16_t stamp = head.first.stamp;
    const uint32_t n = slotsFor(bytes);
    // In a burst the following records are there already: fetching their
    // lines together pays one transfer for several.
    for (uint64_t t = next + n; t < next + n + kPrefetchSlots; ++t) __builtin_prefetch(&slots_[t % kSlots]);
    unsigned char* out = reinterpret_cast<unsigned char*>(&g);
    const uint32_t inHead = std::min(bytes, RecordSlot::kHeadBytes);
    std::memcpy(out, head.first.head, inHead);
    uint32_t at = inHead;
    for (uint64_t t = next + 1; t < next + n; ++t) {
      const uint32_t part = std::min(bytes - at, RecordSlot::kMoreBytes);
      std::memcpy(out + at, slots_[t % kSlots].more, part);
      at += part;
    }
    next += n;
    // Not through the device's stream set: its lock may be held by an
    // enqueuer waiting for a free slot of this very ring.
    if (g.afterNull) nullStream_.load(std::memory_order_relaxed)->waitFor(g.afterNull, kServerSpinNs);
    runRecord(type, g.payload);
    completed_.store(next - 1, std::memory_order_release);
    done_.notify();
    if (waited && placement != Placement::Off) place(placement, waitFrom, seen, stamp, now);
  }
}

void Stream::refreshAllowed() noexcept {
  // Without memory for the list the server stays where it is.
  try {
    allowed_ = allowedCpus();
  } catch (const std::bad_alloc&) {
    allowed_.clear();
  }
}

void Stream::place(Placement placement, uint16_t waitFrom, uint16_t seen, uint16_t published, int64_t now) {
  // A record published before the server began to wait, or a wait long
  // enough to have slept, times something else than the hand-off.
  const uint32_t waited = stampUnits(waitFrom, seen);
  if (waited >= 0x8000 || stampUnits(waitFrom, published) > waited) return;
  const int host = hostCpu_.get();
  const int here = sched_getcpu();
  PlacementTable* const tableOrNull = PlacementTable::process();
  if (!tableOrNull) return;
  PlacementTable& table = *tableOrNull;
  const int to = placement_.note(table, host, here, stampUnits(published, seen), allowed_, now, placement,
                                 machineBusy(now));
  if (to < 0 || now < nextPlace_) return;
  // Two system calls and a migration: rare enough against the hand-offs
  // of the windows between.
  constexpr int64_t kPlaceEveryNs = 100 * 1000;
  nextPlace_ = now + kPlaceEveryNs;
  const int64_t before = monotonicNs();
  const bool moved = moveToCpu(to);
  if (!moved) refreshAllowed();
  // The move returns once the thread runs there: a CPU that made it wait
  // is busy with other work, worse than any distance; not again for a while.
  constexpr int64_t kBusyMoveNs = 50 * 1000;
  const int64_t after = monotonicNs();
  if (moved && after - before > kBusyMoveNs) table.set(host, to, UINT16_MAX, after);
  if (debugOn(DebugCat::Stream))
    debugLog(DebugCat::Stream, "stream server: hand-offs from CPU %d to CPU %d take %u ns; %s CPU %d", host,
             here, static_cast<unsigned>(table.toNs(placement_.lastEstimate())),
             moved ? "moved to" : "could not move to", to);
}

void Stream::fail(vekError_t e, const char* why, const char* what) noexcept {
  fprintf(stderr, "vek: %s failed on device %d: %s (%s)\n", what, device->ordinal, why,
          errorName(e) ? errorName(e) : "?");
  std::lock_guard<std::mutex> lock(errMu_);
  if (error_ == vekSuccess) error_ = e;
  failed_.store(true, std::memory_order_release);
}

vekError_t Stream::takeError() {
  if (!failed_.load(std::memory_order_acquire)) return vekSuccess;
  std::lock_guard<std::mutex> lock(errMu_);
  const vekError_t e = error_;
  error_ = vekSuccess;
  failed_.store(false, std::memory_order_relaxed);
  return e;
}

vekError_t Stream::peekError() {
  if (!failed_.load(std::memory_order_acquire)) return vekSuccess;
  std::lock_guard<std::mutex> lock(errMu_);
  return error_;
}

HandleTable<Stream>& streamTable() {
  static auto* t = new HandleTable<Stream>(HandleKind::Stream);
  return *t;
}

}  // namespace vekemu
