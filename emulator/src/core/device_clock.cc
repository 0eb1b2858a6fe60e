// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The host's scheduler tells how long each thread was runnable but not
// running (field 2 of /proc/thread-self/schedstat, cumulative ns). Every
// kRefreshNs a reader of the clock samples those delays for the threads that
// run device work and adds the time the device was held off to `withheld`
// (and sooner, after a reader's own gap: see kGapNs).
// The device was held off only while all of its busy threads waited; the
// counters do not say when each wait happened, so the overlap is taken to be
// the smallest wait among them (exact with one busy thread, and right when
// outside load crowds them all at once), less the waits the device causes
// itself by having more busy threads than CPUs to run them.
//
// Device time is max(host - withheld, floor). A refresh raises `floor` to
// the largest time handed out so far before it raises `withheld`, so a wait
// that nobody watched is left out at once, and one that a reader saw makes
// the clock stand still for that long instead of stepping back. Readers take
// (withheld, floor) under a sequence lock with the host clock read inside
// it, and note what they hand out in `highest` (to within kGrainNs, so that
// a tight loop of reads seldom writes), so a read after a refresh never
// returns less than one before it.
#include "core/device_clock.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "core/sync.h"
#include "core/thread_end.h"

namespace vekemu {

namespace {

constexpr int64_t kRefreshNs = 100 * 1000;
// A reader that has not read the clock for kGapNs may have waited for a CPU
// meanwhile; it refreshes at once (no sooner than kGapRefreshNs after the
// last refresh), so that a short wait is not counted as device time first.
constexpr int64_t kGapNs = 20 * 1000;
constexpr int64_t kGapRefreshNs = 5 * 1000;
constexpr int64_t kGrainNs = 1000;
constexpr int kSlots = 1024;
const char* const kSchedstat = "/proc/thread-self/schedstat";

// One per thread that has run device work; `base` is the refresher's alone.
struct alignas(64) Slot {
  std::atomic<int> depth{0};
  std::atomic<bool> fresh{true};
  int fd = -1;
  int64_t base = 0;
};

struct State {
  std::atomic<uint32_t> seq{0};
  std::atomic<int64_t> withheld{0};
  std::atomic<int64_t> floor{INT64_MIN};
  std::atomic<int64_t> highest{INT64_MIN / 2};
  std::atomic<int64_t> lastRefresh{0};
  std::atomic<int> busy{0};       // threads inside DeviceWork
  std::atomic<int> untracked{0};  // of them, those without a schedstat file
  std::mutex mu;                  // refreshes, slot hand-out and return
  Slot slots[kSlots];
  int highWater = 0;  // under mu
  bool correct = false;
  int cpus = 1;
};

bool readDelay(int fd, int64_t* ns) {
  char buf[96];
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* end = nullptr;
  std::strtoll(buf, &end, 10);  // time on the CPU
  if (end == buf || *end != ' ') return false;
  const char* second = end + 1;
  const long long delay = std::strtoll(second, &end, 10);
  if (end == second || delay < 0) return false;
  *ns = delay;
  return true;
}

int openSchedstat() {
  return open(kSchedstat, O_RDONLY | O_CLOEXEC);
}

State& state() {
  static State* s = [] {
    State* st = new State;
    const int fd = openSchedstat();
    int64_t ns = 0;
    st->correct = fd >= 0 && readDelay(fd, &ns);
    if (fd >= 0) close(fd);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) st->cpus = std::max(1, CPU_COUNT(&set));
    st->lastRefresh.store(monotonicNs(), std::memory_order_relaxed);
    return st;
  }();
  return *s;
}

void releaseThreadSlot();

// The calling thread's slot; returned when the thread ends (thread_end.h).
// No destructor: a thread-local with one is registered with the C library
// at first use, which ends the process when that registration finds no
// memory (mappings exhausted).
struct ThreadSlot {
  Slot* slot;
  bool tried;
  Slot* get() {
    if (tried) return slot;
    tried = true;
    atThreadEnd(&releaseThreadSlot);
    State& s = state();
    if (!s.correct) return nullptr;
    const int fd = openSchedstat();
    if (fd < 0) return nullptr;
    std::lock_guard<std::mutex> lock(s.mu);
    for (int i = 0; i < kSlots; ++i) {
      Slot& c = s.slots[i];
      if (c.fd >= 0) continue;
      c.fd = fd;
      c.fresh.store(true, std::memory_order_relaxed);
      s.highWater = std::max(s.highWater, i + 1);
      slot = &c;
      return slot;
    }
    close(fd);
    return nullptr;
  }
};

thread_local ThreadSlot tSlot = {nullptr, false};

void releaseThreadSlot() {
  Slot* const slot = tSlot.slot;
  tSlot = {nullptr, false};
  if (!slot) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  close(slot->fd);
  slot->fd = -1;
}
thread_local int64_t tLastRead __attribute__((tls_model("initial-exec"))) = 0;

// False when another thread holds the lock (refreshing, most likely).
bool refresh(State& s) {
  std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  enum : char { kIdle, kRead, kUnread };
  char what[kSlots];
  int64_t delay[kSlots];
  int64_t host = 0;
  // The delays must be read no earlier than the host time they are set
  // against: a refresher preempted in between (the end of a system call is
  // where a preemption lands) would take the wait for device time. So it
  // samples again.
  for (int attempt = 0;; ++attempt) {
    const int64_t before = monotonicNs();
    for (int i = 0; i < s.highWater; ++i) {
      Slot& c = s.slots[i];
      what[i] = kIdle;
      if (c.fd < 0 || c.depth.load(std::memory_order_acquire) == 0) continue;
      what[i] = readDelay(c.fd, &delay[i]) ? kRead : kUnread;
    }
    s.seq.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    host = monotonicNs();
    if (host - before < kGapNs || attempt == 2) break;
    s.seq.fetch_add(1, std::memory_order_release);
  }
  int64_t least = INT64_MAX;
  int busy = 0;
  for (int i = 0; i < s.highWater; ++i) {
    if (what[i] == kIdle) continue;
    Slot& c = s.slots[i];
    ++busy;
    if (what[i] == kUnread) {
      least = 0;
      continue;
    }
    // A thread that has just started has no wait of this stretch to offer.
    if (c.fresh.exchange(false, std::memory_order_acq_rel)) {
      least = 0;
    } else {
      least = std::min(least, delay[i] - c.base);
    }
    c.base = delay[i];
  }
  if (busy == 0 || s.untracked.load(std::memory_order_relaxed) != 0) least = 0;

  const int64_t span = host - s.lastRefresh.load(std::memory_order_relaxed);
  if (busy > s.cpus) least -= span * (busy - s.cpus) / busy;
  least = std::clamp<int64_t>(least, 0, std::max<int64_t>(span, 0));
  const int64_t w = s.withheld.load(std::memory_order_relaxed);
  const int64_t seen = std::min(host - w, s.highest.load(std::memory_order_seq_cst) + kGrainNs);
  s.floor.store(std::max(s.floor.load(std::memory_order_relaxed), seen), std::memory_order_relaxed);
  s.withheld.store(w + least, std::memory_order_relaxed);
  s.lastRefresh.store(host, std::memory_order_relaxed);
  s.seq.fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace

namespace {

// `afterGap`: whether a reader back from a gap refreshes at once.
int64_t readDeviceNs(bool afterGap) {
  State& s = state();
  BoundedSpin backoff;  // a refresher preempted inside its update holds the sequence odd
  for (;;) {
    const uint32_t q = s.seq.load(std::memory_order_acquire);
    if (q & 1) {
      backoff.pause();
      continue;
    }
    const int64_t w = s.withheld.load(std::memory_order_relaxed);
    const int64_t f = s.floor.load(std::memory_order_relaxed);
    // The vDSO reads the TSC ordered after earlier loads.
    const int64_t host = monotonicNs();
    const int64_t since = host - s.lastRefresh.load(std::memory_order_relaxed);
    const bool due =
        since >= kRefreshNs || (afterGap && since >= kGapRefreshNs && host - tLastRead >= kGapNs);
    tLastRead = host;
    if (due && s.correct && s.busy.load(std::memory_order_relaxed) != 0 && refresh(s)) continue;
    const int64_t t = std::max(host - w, f);
    int64_t h = s.highest.load(std::memory_order_relaxed);
    // A locked exchange orders the note before the check below; a read
    // that writes no note hands out no more than the note says already.
    while (t > h + kGrainNs && !s.highest.compare_exchange_weak(h, t, std::memory_order_seq_cst)) {
    }
    if (s.seq.load(std::memory_order_acquire) != q) continue;
    return t;
  }
}

}  // namespace

int64_t deviceNs() {
  return readDeviceNs(true);
}

DeviceWork::DeviceWork() {
  State& s = state();
  s.busy.fetch_add(1, std::memory_order_relaxed);
  Slot* slot = tSlot.get();
  if (!slot) {
    if (s.correct) s.untracked.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (slot->depth.fetch_add(1, std::memory_order_acq_rel) == 0)
    slot->fresh.store(true, std::memory_order_release);
}

DeviceWork::~DeviceWork() {
  State& s = state();
  // The waits of this stretch count while the thread is still busy; the stop
  // stamp of a launch comes after it. Only when a refresh is due anyway, so
  // that short launches do not pay for one.
  if (s.correct) readDeviceNs(false);
  Slot* slot = tSlot.slot;
  if (slot) {
    slot->depth.fetch_sub(1, std::memory_order_acq_rel);
  } else if (s.correct) {
    s.untracked.fetch_sub(1, std::memory_order_relaxed);
  }
  s.busy.fetch_sub(1, std::memory_order_relaxed);
}

int64_t deviceClockWithheldNs() {
  return state().withheld.load(std::memory_order_relaxed);
}

bool deviceClockCorrects() {
  return state().correct;
}

}  // namespace vekemu
