// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Host functions and stream callbacks: stream order, the status a callback
// is given, and runtime calls made from inside one.
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host_work_kernels.h"
#include "test_util.h"

namespace {

// Queues host functions and stream callbacks between kernels and infers the order of execution
// from the values each one finds. DeviceInts and TestStream own the memory and the stream of a
// test, while Seen carries what the host work observed back to the test's thread. The usual path
// is a kernel that writes, host work that reads and overwrites, and a second kernel that adds one.
// A synchronisation has to come before the results are checked and before the locals passed as
// user data go out of scope.
constexpr unsigned kItems = 64;

// Owns zeroed device memory for the length of a test. The tests synchronise before it goes out of
// scope, so queued kernels are done with p when it is freed.
struct DeviceInts {
  int* p = nullptr;
  explicit DeviceInts(unsigned n) {
    REQUIRE(vekMalloc(&p, n * sizeof(int)) == vekSuccess);
    REQUIRE(vekMemset(p, 0, n * sizeof(int)) == vekSuccess);
  }
  ~DeviceInts() { vekFree(p); }
  // Copies one element back to the host. The tests call it after synchronising the stream that
  // wrote it.
  int at(unsigned i) {
    int v = -1;
    REQUIRE(vekMemcpy(&v, p + i, sizeof v, vekMemcpyDeviceToHost) == vekSuccess);
    return v;
  }
};

enum class StreamKind { Null, Blocking, NonBlocking };

// Owns a stream of the chosen kind. For Null the handle stays null, which names the null stream in
// runtime calls, and the destructor then has nothing to destroy.
struct TestStream {
  vekStream_t s = nullptr;
  explicit TestStream(StreamKind k) {
    if (k == StreamKind::Blocking) REQUIRE(vekStreamCreate(&s) == vekSuccess);
    if (k == StreamKind::NonBlocking)
      REQUIRE(vekStreamCreateWithFlags(&s, vekStreamNonBlocking) == vekSuccess);
  }
  ~TestStream() {
    if (s) vekStreamDestroy(s);
  }
};

// What a host function or callback saw of the memory the kernels write.
struct Seen {
  int* p = nullptr;
  // The -1 differs from the values the tests expect, so host work that did not run cannot pass for
  // a correct result.
  std::atomic<int> value{-1};
  std::atomic<int> status{-1};
  std::atomic<bool> ran{false};
  // Starts as a non-null dummy, because null is the right answer for a callback on the null stream
  // and must be seen to have been stored.
  vekStream_t stream = reinterpret_cast<vekStream_t>(1);
  // Not atomic: the runtime's thread writes it and the test reads it only after synchronising.
  std::thread::id thread;
};

// Records the thread and the first element, then overwrites that element with 100. The overwrite
// leaves a mark by which a later kernel's result shows whether it ran after this.
void readFirst(void* user) {
  auto* s = static_cast<Seen*>(user);
  s->thread = std::this_thread::get_id();
  // Device memory is host memory here; a later kernel adds one to it.
  s->value.store(__atomic_load_n(s->p, __ATOMIC_ACQUIRE));
  __atomic_store_n(s->p, 100, __ATOMIC_RELEASE);
  s->ran.store(true);
}

// Stores the two arguments a host function does not get, then does the same work as readFirst so
// both kinds can share their checks.
void readFirstCallback(vekStream_t stream, vekError_t status, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->stream = stream;
  s->status.store(status);
  readFirst(user);
}

}  // namespace

TEST_CASE("Host work runs on a runtime thread after the stream's earlier work and before its later work",
          "[stream][hostwork]") {
  const StreamKind kind = GENERATE(StreamKind::Null, StreamKind::Blocking, StreamKind::NonBlocking);
  // Together with the stream kinds this gives six runs of the body, three kinds times two forms of
  // host work.
  const bool callback = GENERATE(false, true);
  CAPTURE(static_cast<int>(kind), callback);
  TestStream ts(kind);
  DeviceInts d(kItems);
  Seen seen;
  seen.p = d.p;
  // The kernel before sleeps first: host work that does not wait for it sees no 7.
  VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(kItems), 0, ts.s, d.p, 7, kItems, 20000u));
  if (callback)
    VEK_REQUIRE(vekStreamAddCallback(ts.s, readFirstCallback, &seen, 0));
  else
    VEK_REQUIRE(vekLaunchHostFunc(ts.s, readFirst, &seen));
  VEK_REQUIRE(vekLaunchKernelGGL(addOneBelow, dim3(1), dim3(kItems), 0, ts.s, d.p, kItems));
  // seen and d are locals that the queued work points to, so this wait also keeps them alive long
  // enough.
  VEK_REQUIRE(vekStreamSynchronize(ts.s));
  CHECK(seen.ran.load());
  CHECK(seen.value.load() == 7);
  // The first element goes from 7 to 100 in the host work and to 101 in the last kernel. Had that
  // kernel run before the host work, it would read 100.
  CHECK(d.at(0) == 101);  // the later kernel ran after the host work's write
  // The host work touches only element 0, so this one shows the two kernels alone: 7 plus 1.
  CHECK(d.at(1) == 8);
  CHECK(seen.thread != std::this_thread::get_id());
  if (callback) {
    CHECK(seen.status.load() == vekSuccess);
    CHECK(seen.stream == ts.s);  // the handle as named: null for the null stream
  }
}

TEST_CASE("Host work on a blocking stream waits for the null stream's earlier work", "[stream][hostwork]") {
  TestStream ts(StreamKind::Blocking);
  DeviceInts d(kItems);
  Seen seen;
  seen.p = d.p;
  VEK_REQUIRE(vekLaunchKernelGGL(delayedFill, dim3(1), dim3(kItems), 0, nullptr, d.p, 7, kItems, 20000u));
  VEK_REQUIRE(vekLaunchHostFunc(ts.s, readFirst, &seen));
  // The two pieces of work are on different streams, so the wait covers the whole device.
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(seen.value.load() == 7);
}

TEST_CASE("An event recorded after host work completes only once the host work has returned",
          "[stream][hostwork]") {
  TestStream ts(StreamKind::Blocking);
  std::atomic<bool> release{false};
  vekEvent_t after;
  VEK_REQUIRE(vekEventCreate(&after));
  // Holds its stream until the test lets it go: no timing involved.
  VEK_REQUIRE(vekLaunchHostFunc(
      ts.s,
      [](void* user) {
        auto* r = static_cast<std::atomic<bool>*>(user);
        while (!r->load()) std::this_thread::yield();
      },
      &release));
  VEK_REQUIRE(vekEventRecord(after, ts.s));
  // The host function cannot return before release is set, so not-ready is certain here and no
  // sleep is needed. CHECK goes on after a failure, so the release below is still reached.
  CHECK(vekEventQuery(after) == vekErrorNotReady);
  CHECK(vekStreamQuery(ts.s) == vekErrorNotReady);
  // Must come before the event is synchronised, or the test would wait for a host function that is
  // waiting for the test.
  release.store(true);
  VEK_REQUIRE(vekEventSynchronize(after));
  CHECK(vekEventQuery(after) == vekSuccess);
  VEK_REQUIRE(vekEventDestroy(after));
}

TEST_CASE("Host work keeps its order with kernels across many turns of the stream's queue",
          "[stream][hostwork]") {
  TestStream ts(StreamKind::Blocking);
  DeviceInts d(1);
  struct Log {
    int* p;
    std::vector<int> seen;  // written by the stream's thread only
  } log{d.p, {}};
  // Captures nothing, so it converts to the plain function pointer that the call takes. Its state
  // comes through the user pointer instead.
  auto note = [](void* user) {
    auto* l = static_cast<Log*>(user);
    l->seen.push_back(__atomic_load_n(l->p, __ATOMIC_ACQUIRE));
  };
  constexpr int kTurns = 300;  // several times the queue's slots
  // Each turn queues one increment and one look at the result: the first look must find 1, the
  // second 2, and the last 300. A look that ran too early or too late would log a neighbouring
  // number.
  for (int i = 0; i < kTurns; ++i) {
    VEK_REQUIRE(vekLaunchKernelGGL(addOneBelow, dim3(1), dim3(1), 0, ts.s, d.p, 1u));
    VEK_REQUIRE(vekLaunchHostFunc(ts.s, note, &log));
  }
  VEK_REQUIRE(vekStreamSynchronize(ts.s));
  std::vector<int> expected(kTurns);
  for (int i = 0; i < kTurns; ++i) expected[i] = i + 1;
  // Reading the vector without a lock is fine only after the synchronisation above, when the
  // stream's thread has no more work that appends to it.
  CHECK(log.seen == expected);
}

TEST_CASE("A callback is given the failure of the stream's earlier work, which stays pending",
          "[stream][hostwork]") {
  vektest::StderrCapture quiet;  // the failed launch reports itself
  TestStream ts(StreamKind::Blocking);
  DeviceInts d(1);
  Seen failed, hostFn, clean;
  failed.p = hostFn.p = clean.p = d.p;
  // Needs a block of more than one work-item, because it is the one with index 1 that throws.
  VEK_REQUIRE(vekLaunchKernelGGL(failingKernel, dim3(1), dim3(4), 0, ts.s));
  VEK_REQUIRE(vekStreamAddCallback(ts.s, readFirstCallback, &failed, 0));
  // A host function runs on a failed stream too; it is told nothing.
  VEK_REQUIRE(vekLaunchHostFunc(ts.s, readFirst, &hostFn));
  // The callback was told of the failure but did not use it up: the host still gets it from this
  // call.
  CHECK(vekStreamSynchronize(ts.s) == vekErrorLaunchFailure);
  CHECK(failed.status.load() == vekErrorLaunchFailure);
  CHECK(hostFn.ran.load());
  // The synchronisation reported the failure: later callbacks see none.
  VEK_REQUIRE(vekStreamAddCallback(ts.s, readFirstCallback, &clean, 0));
  VEK_REQUIRE(vekStreamSynchronize(ts.s));
  CHECK(clean.status.load() == vekSuccess);
  CHECK(quiet.text().find("failingKernel") != std::string::npos);
}

TEST_CASE("A host function that throws fails its stream, and later work still runs", "[stream][hostwork]") {
  vektest::StderrCapture quiet;
  TestStream ts(StreamKind::Blocking);
  DeviceInts d(1);
  // The exception must be caught on the runtime's side of the call and turned into the stream's
  // error, since one that left a thread would end the process.
  VEK_REQUIRE(vekLaunchHostFunc(
      ts.s, [](void*) { throw std::runtime_error("no"); }, nullptr));
  VEK_REQUIRE(vekLaunchKernelGGL(addOneBelow, dim3(1), dim3(1), 0, ts.s, d.p, 1u));
  CHECK(vekStreamSynchronize(ts.s) == vekErrorLaunchFailure);
  // The kernel queued behind the throwing function still ran and raised the zeroed element to 1.
  CHECK(d.at(0) == 1);
  CHECK(quiet.text().find("host function") != std::string::npos);
}

namespace {

// One runtime call to try from inside host work. own is the stream that the host work runs on, and
// mem points to two device ints.
struct CallFromCallback {
  const char* name;
  vekError_t (*call)(vekStream_t own, int* mem);
};

// Among these are calls that would wait for the very host work they are made from, such as
// synchronising or destroying its own stream. Each entry must be refused at once instead.
const CallFromCallback kCalls[] = {
    {"vekStreamSynchronize of its own stream", [](vekStream_t s, int*) { return vekStreamSynchronize(s); }},
    {"vekDeviceSynchronize", [](vekStream_t, int*) { return vekDeviceSynchronize(); }},
    {"vekStreamQuery", [](vekStream_t s, int*) { return vekStreamQuery(s); }},
    {"vekMalloc",
     [](vekStream_t, int*) {
       void* p = nullptr;
       return vekMalloc(&p, 16);
     }},
    {"vekMemcpy",
     [](vekStream_t, int* m) { return vekMemcpy(m, m + 1, sizeof(int), vekMemcpyDeviceToDevice); }},
    {"vekLaunchKernel",
     [](vekStream_t s, int* m) { return vekLaunchKernelGGL(addOneBelow, dim3(1), dim3(1), 0, s, m, 1u); }},
    {"vekLaunchHostFunc",
     [](vekStream_t s, int*) {
       return vekLaunchHostFunc(
           s, [](void*) {}, nullptr);
     }},
    {"vekGetDeviceCount",
     [](vekStream_t, int*) {
       int n = 0;
       return vekGetDeviceCount(&n);
     }},
    {"vekStreamDestroy of its own stream", [](vekStream_t s, int*) { return vekStreamDestroy(s); }},
};

// Carries the chosen call into the host work and its two results out. Both start at -1, so a call
// that was not made cannot look like an expected error code.
struct CallRecord {
  const CallFromCallback* call;
  int* mem;
  std::atomic<int> result{-1};
  std::atomic<int> lastError{-1};
};

}  // namespace

TEST_CASE("Runtime calls from a host function or callback return vekErrorNotPermitted",
          "[stream][hostwork]") {
  // Nine calls times the two forms of host work make 18 runs, each with its own stream and memory.
  const size_t which = GENERATE(range(size_t(0), sizeof kCalls / sizeof kCalls[0]));
  const bool callback = GENERATE(false, true);
  const CallFromCallback& c = kCalls[which];
  CAPTURE(c.name, callback);
  (void)vekGetLastError();  // what earlier tests left
  TestStream ts(StreamKind::Blocking);
  // Two ints, because the vekMemcpy entry names the second one as its source.
  DeviceInts d(2);
  CallRecord rec;
  rec.call = &c;
  rec.mem = d.p;
  struct Arg {
    CallRecord* rec;
    vekStream_t s;
  } arg{&rec, ts.s};
  // Static, so that the callback lambda below can use it without a capture and still convert to a
  // function pointer.
  static constexpr auto run = [](void* user) {
    auto* a = static_cast<Arg*>(user);
    a->rec->result.store(a->rec->call->call(a->s, a->rec->mem));
    // The last error and error texts are no runtime calls and stay allowed.
    a->rec->lastError.store(vekGetLastError());
  };
  if (callback)
    VEK_REQUIRE(vekStreamAddCallback(
        ts.s, [](vekStream_t, vekError_t, void* user) { run(user); }, &arg, 0));
  else
    VEK_REQUIRE(vekLaunchHostFunc(ts.s, run, &arg));
  VEK_REQUIRE(vekLaunchKernelGGL(addOneBelow, dim3(1), dim3(1), 0, ts.s, d.p, 1u));
  VEK_REQUIRE(vekStreamSynchronize(ts.s));
  CHECK(rec.result.load() == vekErrorNotPermitted);
  CHECK(rec.lastError.load() == vekErrorNotPermitted);
  // For the vekLaunchKernel entry this tells a real refusal from a wrong code: a kernel accepted
  // from the host work would have made it 2.
  CHECK(d.at(0) == 1);                     // the stream went on: only the kernel queued from the host ran
  CHECK(vekGetLastError() == vekSuccess);  // the host thread's own is untouched
}

TEST_CASE("Host work with bad arguments is refused and queues nothing", "[stream][hostwork]") {
  // Keeps the value of a destroyed stream's handle, to check that the runtime recognises it as no
  // longer valid.
  vekStream_t dead;
  VEK_REQUIRE(vekStreamCreate(&dead));
  VEK_REQUIRE(vekStreamDestroy(dead));
  vekEvent_t event;
  VEK_REQUIRE(vekEventCreate(&event));
  const vekHostFn_t fn = [](void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
  const vekStreamCallback_t cb = [](vekStream_t, vekError_t, void* user) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
  };
  std::atomic<int> runs{0};
  struct Row {
    const char* name;
    vekError_t got;
    vekError_t expected;
  };
  // The calls are made while the array is being initialised, in the order of the rows, so event
  // must still exist here and is destroyed only after the loop.
  const Row rows[] = {
      {"null host function", vekLaunchHostFunc(nullptr, nullptr, &runs), vekErrorInvalidValue},
      {"null callback", vekStreamAddCallback(nullptr, nullptr, &runs, 0), vekErrorInvalidValue},
      {"callback flags not 0", vekStreamAddCallback(nullptr, cb, &runs, 1), vekErrorInvalidValue},
      {"host function on a destroyed stream", vekLaunchHostFunc(dead, fn, &runs), vekErrorInvalidHandle},
      {"callback on a destroyed stream", vekStreamAddCallback(dead, cb, &runs, 0), vekErrorInvalidHandle},
      {"an event as the stream", vekLaunchHostFunc(reinterpret_cast<vekStream_t>(event), fn, &runs),
       vekErrorInvalidHandle},
  };
  for (const Row& r : rows) {
    CAPTURE(r.name);
    CHECK(r.got == r.expected);
  }
  VEK_REQUIRE(vekEventDestroy(event));
  // Gives work that was queued by mistake the chance to run before the counter is read.
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(runs.load() == 0);
  // A null user pointer is the caller's business: passed on as it is.
  std::atomic<bool> ran{false};
  // The lambda below captures nothing and its user pointer is null, so it can reach the local flag
  // only through a static.
  static std::atomic<bool>* flag;
  flag = &ran;
  VEK_REQUIRE(vekLaunchHostFunc(
      nullptr, [](void* user) { flag->store(user == nullptr); }, nullptr));
  VEK_REQUIRE(vekDeviceSynchronize());
  CHECK(ran.load());
}
