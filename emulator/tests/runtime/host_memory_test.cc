// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Page-locked host memory: allocation flags, registration, device pointers,
// pointer attributes, frees of the wrong kind, and asynchronous copies that
// read page-locked memory in stream order.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <vector>

#include "host_api_kernels.h"
#include "test_util.h"

// Checks how the runtime tells page-locked, registered, device, managed and plain memory apart,
// and what it lets a caller do with each. A typical test makes one buffer of several kinds, runs a
// table of calls against them, compares each returned code with the row's expected one, and then
// releases the buffers with the matching call. The wrong-free test also keeps using its buffers,
// so a refused call that still released something would show. Registered vectors are unregistered
// before they go out of scope, and results written by kernels are read only after a
// synchronisation.
TEST_CASE("vekHostMalloc takes its flags and refuses others", "[memory][host]") {
  struct Case {
    unsigned flags;
    vekError_t expected;
  };
  // GENERATE runs the whole test body again for each row, so every row starts with a fresh null p
  // and makes its own allocation.
  const Case c =
      GENERATE(Case{vekHostMallocDefault, vekSuccess}, Case{vekHostMallocPortable, vekSuccess},
               Case{vekHostMallocMapped, vekSuccess}, Case{vekHostMallocWriteCombined, vekSuccess},
               Case{7, vekSuccess}, Case{8, vekErrorInvalidValue}, Case{0x80000000u, vekErrorInvalidValue});
  INFO("flags " << c.flags);
  void* p = nullptr;
  CHECK(vekHostMalloc(&p, 1000, c.flags) == c.expected);
  // A refused row ends here because there is nothing to write to or free.
  if (c.expected != vekSuccess) {
    CHECK(p == nullptr);
    return;
  }
  REQUIRE(p != nullptr);
  // Byte 999 is the last of the 1000 asked for, so the write touches the far end of the
  // allocation.
  static_cast<char*>(p)[999] = 1;  // host memory the host writes
  vekPointerAttribute_t a;
  VEK_REQUIRE(vekPointerGetAttributes(&a, p));
  // The attributes must give back the flags exactly as passed, for a single flag as well as for
  // the combined value 7.
  CHECK(a.allocationFlags == c.flags);
  VEK_REQUIRE(vekFreeHost(p));
}

TEST_CASE("vekHostMalloc of nothing and vekMallocHost", "[memory][host]") {
  // Starts as a non-null dummy, so the null check below shows that a zero-size allocation succeeds
  // and itself stores null.
  void* p = reinterpret_cast<void*>(1);
  VEK_REQUIRE(vekHostMalloc(&p, 0, 0));
  CHECK(p == nullptr);
  // Freeing null succeeds, so the result of a zero-size allocation can go through the ordinary
  // free path.
  VEK_REQUIRE(vekFreeHost(nullptr));
  CHECK(vekHostMalloc(nullptr, 16, 0) == vekErrorInvalidValue);
  int* q = nullptr;
  // The size is in bytes although the pointer is typed: 16 ints are 64 bytes.
  VEK_REQUIRE(vekMallocHost(&q, 16 * sizeof(int)));
  vekPointerAttribute_t a;
  VEK_REQUIRE(vekPointerGetAttributes(&a, q));
  CHECK(a.type == vekMemoryTypeHost);
  VEK_REQUIRE(vekFreeHost(q));
}

TEST_CASE("Kernels use page-locked and registered host memory through its device pointer", "[memory][host]") {
  constexpr int n = 1000;
  int* pinned;
  VEK_REQUIRE(vekHostMalloc(&pinned, n * sizeof(int), vekHostMallocMapped));
  // The vector must keep its size while it is registered, since a reallocation would move the data
  // away from the registered range.
  std::vector<int> pageable(n);
  VEK_REQUIRE(vekHostRegister(pageable.data(), n * sizeof(int), vekHostRegisterMapped));
  for (int i = 0; i < n; ++i) pinned[i] = pageable[i] = i;
  int *dPinned, *dRegistered;
  VEK_REQUIRE(vekHostGetDevicePointer(reinterpret_cast<void**>(&dPinned), pinned, 0));
  VEK_REQUIRE(vekHostGetDevicePointer(reinterpret_cast<void**>(&dRegistered), pageable.data(), 0));
  // Four blocks of 64 make 256 work-items for 1000 elements. The loop below wants every element
  // raised exactly once, so the kernel has to step through the range.
  VEK_REQUIRE(vekLaunchKernelGGL(addOne, dim3(4), dim3(64), 0, nullptr, dPinned, n));
  VEK_REQUIRE(vekLaunchKernelGGL(addOne, dim3(4), dim3(64), 0, nullptr, dRegistered, n));
  // Launches return before the kernels finish, so without this wait the host loop would race with
  // them.
  VEK_REQUIRE(vekDeviceSynchronize());
  for (int i = 0; i < n; ++i) {
    INFO("element " << i);
    REQUIRE(pinned[i] == i + 1);
    REQUIRE(pageable[i] == i + 1);
  }
  // A pointer inside maps to the same place inside.
  void* inner = nullptr;
  // The expected result equals the host address itself: device and host pointers to page-locked
  // memory have the same value here, and the offset of 10 ints is kept.
  VEK_REQUIRE(vekHostGetDevicePointer(&inner, pinned + 10, 0));
  CHECK(inner == pinned + 10);
  // Must come before the vector is destroyed at the end of the test, or the runtime would keep a
  // registration for memory that is gone.
  VEK_REQUIRE(vekHostUnregister(pageable.data()));
  VEK_REQUIRE(vekFreeHost(pinned));
}

TEST_CASE("vekHostGetDevicePointer needs page-locked memory and no flags", "[memory][host]") {
  int* pinned;
  VEK_REQUIRE(vekHostMalloc(&pinned, 64, 0));
  void* dev;
  VEK_REQUIRE(vekMalloc(&dev, 64));
  int onStack = 0;
  void* out = nullptr;
  // Only the flag is wrong in this call. The ones below vary one argument at a time in the same
  // way: output, then source pointer.
  CHECK(vekHostGetDevicePointer(&out, pinned, 1) == vekErrorInvalidValue);
  CHECK(vekHostGetDevicePointer(nullptr, pinned, 0) == vekErrorInvalidValue);
  CHECK(vekHostGetDevicePointer(&out, &onStack, 0) == vekErrorInvalidValue);
  CHECK(vekHostGetDevicePointer(&out, dev, 0) == vekErrorInvalidValue);
  CHECK(vekHostGetDevicePointer(&out, nullptr, 0) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFreeHost(pinned));
  // Only the old pointer's value is passed, and nothing reads through it. The same address was
  // accepted as page-locked before the free, so the lookup must forget it.
  CHECK(vekHostGetDevicePointer(&out, pinned, 0) == vekErrorInvalidValue);
  VEK_REQUIRE(vekFree(dev));
}

TEST_CASE("vekHostRegister refuses overlaps, device memory and bad arguments", "[memory][host]") {
  std::vector<char> buf(8192);
  char* b = buf.data();
  // Registers bytes 1024 to 3071 of the buffer. The rows below are placed around these two ends.
  VEK_REQUIRE(vekHostRegister(b + 1024, 2048, vekHostRegisterDefault));
  int* pinned;
  VEK_REQUIRE(vekHostMalloc(&pinned, 256, 0));
  void* dev;
  VEK_REQUIRE(vekMalloc(&dev, 256));
  struct Case {
    const char* what;
    void* p;
    size_t size;
    unsigned flags;
    vekError_t expected;
  };
  // The edges are tested to the byte. Size 1025 from b reaches byte 1024, the first registered
  // one, while size 1024 stops at byte 1023 and is accepted. Likewise b + 3071 is the last
  // registered byte and b + 3072 the first free one. The zero-size and unknown-flag rows use free
  // bytes at b, so an overlap cannot be what refuses them.
  const Case cases[] = {
      Case{"the same range", b + 1024, 2048, 0, vekErrorHostMemoryAlreadyRegistered},
      Case{"overlapping its start", b, 1025, 0, vekErrorHostMemoryAlreadyRegistered},
      Case{"inside it", b + 2000, 16, 0, vekErrorHostMemoryAlreadyRegistered},
      Case{"overlapping its end", b + 3071, 100, 0, vekErrorHostMemoryAlreadyRegistered},
      Case{"page-locked allocation", pinned, 256, 0, vekErrorHostMemoryAlreadyRegistered},
      Case{"device memory", dev, 256, 0, vekErrorInvalidValue},
      Case{"null pointer", nullptr, 256, 0, vekErrorInvalidValue},
      Case{"zero size", b, 0, 0, vekErrorInvalidValue},
      Case{"unknown flag", b, 16, 16, vekErrorInvalidValue},
      Case{"right before it", b, 1024, vekHostRegisterPortable | vekHostRegisterReadOnly, vekSuccess},
      Case{"right after it", b + 3072, 1024, vekHostRegisterIoMemory, vekSuccess}};
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(vekHostRegister(c.p, c.size, c.flags) == c.expected);
    // Undoes an accepted row at once, so that later rows meet only the range registered at the
    // top.
    if (c.expected == vekSuccess) VEK_REQUIRE(vekHostUnregister(c.p));
  }
  // Unregistering takes the start of the range: one byte further in is still registered memory,
  // but does not name a registration.
  CHECK(vekHostUnregister(b + 1025) == vekErrorHostMemoryNotRegistered);
  // Page-locked memory counts as already registered when registering, yet it has no registration
  // to remove. It goes only through vekFreeHost.
  CHECK(vekHostUnregister(pinned) == vekErrorHostMemoryNotRegistered);
  CHECK(vekHostUnregister(nullptr) == vekErrorInvalidValue);
  VEK_REQUIRE(vekHostUnregister(b + 1024));
  CHECK(vekHostUnregister(b + 1024) == vekErrorHostMemoryNotRegistered);
  VEK_REQUIRE(vekFreeHost(pinned));
  VEK_REQUIRE(vekFree(dev));
}

TEST_CASE("vekPointerGetAttributes tells each kind of memory and its device", "[memory][host]") {
  int *pinned, *managed, *dev0, *dev1;
  // The current device at allocation time decides the device reported later, so pinned and dev1
  // are made before switching back to device 0.
  VEK_REQUIRE(vekSetDevice(1));
  VEK_REQUIRE(vekHostMalloc(&pinned, 64, vekHostMallocPortable));
  VEK_REQUIRE(vekMalloc(&dev1, 64));
  VEK_REQUIRE(vekSetDevice(0));
  VEK_REQUIRE(vekMalloc(&dev0, 64));
  VEK_REQUIRE(vekMallocManaged(&managed, 64, vekMemAttachGlobal));
  std::vector<int> registered(16);
  // 64 bytes are the whole vector of 16 ints.
  VEK_REQUIRE(vekHostRegister(registered.data(), 64, vekHostRegisterMapped));
  int onStack = 0;
  struct Case {
    const char* what;
    const void* p;
    vekMemoryType type;
    int device;
    // Which of the two pointers the attributes must fill in. The other one must be null.
    bool deviceSide, hostSide;
    unsigned flags;
  };
  // The rows with pinned + 3 and dev1 + 5 point inside their allocations. The attributes must
  // return that same inner address, not the start of the allocation.
  const Case cases[] = {
      Case{"page-locked, made on device 1", pinned + 3, vekMemoryTypeHost, 1, true, true,
           vekHostMallocPortable},
      Case{"registered", registered.data(), vekMemoryTypeHost, 0, true, true, vekHostRegisterMapped},
      Case{"device 0", dev0, vekMemoryTypeDevice, 0, true, false, 0},
      Case{"device 1, inside", dev1 + 5, vekMemoryTypeDevice, 1, true, false, 0},
      Case{"managed", managed, vekMemoryTypeManaged, 0, true, true, vekMemAttachGlobal},
      Case{"executable's device variable", &dOffset, vekMemoryTypeDevice, 0, true, false, 0},
      Case{"stack", &onStack, vekMemoryTypeUnregistered, -1, false, false, 0},
      Case{"null", nullptr, vekMemoryTypeUnregistered, -1, false, false, 0}};
  for (const Case& c : cases) {
    INFO(c.what);
    vekPointerAttribute_t a;
    // Stack memory and null are no errors here: the query succeeds and answers with the
    // unregistered type and device -1.
    VEK_REQUIRE(vekPointerGetAttributes(&a, c.p));
    CHECK(a.type == c.type);
    CHECK(a.device == c.device);
    CHECK(a.devicePointer == (c.deviceSide ? c.p : nullptr));
    CHECK(a.hostPointer == (c.hostSide ? c.p : nullptr));
    CHECK(a.isManaged == (c.type == vekMemoryTypeManaged ? 1 : 0));
    CHECK(a.allocationFlags == c.flags);
    CHECK(vekPointerGetAttributes(nullptr, c.p) == vekErrorInvalidValue);
  }
  VEK_REQUIRE(vekHostUnregister(registered.data()));
  VEK_REQUIRE(vekFreeHost(pinned));
  VEK_REQUIRE(vekFree(managed));
  VEK_REQUIRE(vekFree(dev0));
  VEK_REQUIRE(vekFree(dev1));
}

TEST_CASE("Freeing memory with the wrong call is an error and frees nothing", "[memory][host]") {
  int *pinned, *dev, *managed;
  VEK_REQUIRE(vekHostMalloc(&pinned, 64, 0));
  VEK_REQUIRE(vekMalloc(&dev, 64));
  VEK_REQUIRE(vekMallocManaged(&managed, 64));
  std::vector<int> registered(16);
  VEK_REQUIRE(vekHostRegister(registered.data(), 64, 0));
  int* reg = registered.data();
  int onStack = 0;
  void* stack = &onStack;
  struct Case {
    const char* what;
    // Chooses the call under test; each row pairs it with memory that the call must not accept.
    bool freeHost;  // vekFreeHost, else vekFree
    void* p;
    vekError_t expected;
  };
  const Case cases[] = {Case{"vekFree of page-locked memory", false, pinned, vekErrorInvalidValue},
                        Case{"vekFree of registered memory", false, reg, vekErrorInvalidValue},
                        Case{"vekFreeHost of device memory", true, dev, vekErrorInvalidValue},
                        Case{"vekFreeHost of managed memory", true, managed, vekErrorInvalidValue},
                        Case{"vekFreeHost of registered memory", true, reg, vekErrorInvalidValue},
                        Case{"vekFreeHost inside an allocation", true, pinned + 1, vekErrorInvalidValue},
                        Case{"vekFreeHost of a device variable", true, &dOffset, vekErrorInvalidValue},
                        Case{"vekFreeHost of the stack", true, stack, vekErrorInvalidValue}};
  for (const Case& c : cases) {
    INFO(c.what);
    // A refused free must leave the allocation alive, which the writes and copies after it depend
    // on.
    CHECK((c.freeHost ? vekFreeHost(c.p) : vekFree(c.p)) == c.expected);
    // Everything is still there and usable.
    pinned[15] = 3;
    registered[15] = 4;
    // The value 3 travels from pinned through dev to managed, where the host reads it, so three of
    // the allocations are used after every refused free.
    VEK_REQUIRE(vekMemcpy(dev, pinned, 64, vekMemcpyHostToDevice));
    VEK_REQUIRE(vekMemcpy(managed, dev, 64, vekMemcpyDeviceToDevice));
    CHECK(managed[15] == 3);
  }
  VEK_REQUIRE(vekHostUnregister(registered.data()));
  VEK_REQUIRE(vekFreeHost(pinned));
  CHECK(vekFreeHost(pinned) == vekErrorInvalidValue);  // twice
  VEK_REQUIRE(vekFree(managed));
  VEK_REQUIRE(vekFree(dev));
}

TEST_CASE("Asynchronous copies from page-locked memory read it in stream order, pageable memory at the call",
          "[memory][host][stream]") {
  const bool pageLocked = GENERATE(true, false);
  INFO((pageLocked ? "page-locked source" : "pageable source"));
  const int rate = vektest::wallClockRate();
  // Managed, because the host and the gate kernel both use them while the kernel is running.
  int *open, *opened;
  VEK_REQUIRE(vekMallocManaged(&open, sizeof(int)));
  VEK_REQUIRE(vekMallocManaged(&opened, sizeof(int)));
  *open = *opened = 0;
  constexpr int n = 256;
  std::vector<int> pageable(n, 1);
  int* pinned;
  VEK_REQUIRE(vekHostMalloc(&pinned, n * sizeof(int), 0));
  int* src = pageLocked ? pinned : pageable.data();
  // Fills the chosen source with 1 while nothing is queued yet, so both variants start from the
  // same contents.
  for (int i = 0; i < n; ++i) src[i] = 1;
  int* dev;
  VEK_REQUIRE(vekMalloc(&dev, n * sizeof(int)));
  vekStream_t s;
  VEK_REQUIRE(vekStreamCreate(&s));
  VEK_REQUIRE(vekLaunchKernelGGL(gate, dim3(1), dim3(1), 0, s, open, opened, rate));
  // Returns while the gate holds the stream.
  VEK_REQUIRE(vekMemcpyAsync(dev, src, n * sizeof(int), vekMemcpyHostToDevice, s));
  // Overwrites the source after the copy was queued but before it can run, which is what separates
  // the two kinds of memory.
  for (int i = 0; i < n; ++i) src[i] = 2;
  // Has to follow the overwrite. Opened earlier, the gate would let the copy race with the loop
  // above.
  openGate(open);
  VEK_REQUIRE(vekStreamSynchronize(s));
  CHECK(*opened == 1);
  std::vector<int> back(n);
  VEK_REQUIRE(vekMemcpy(back.data(), dev, n * sizeof(int), vekMemcpyDeviceToHost));
  // Page-locked memory is read when the copy's turn comes, after the overwrite, and gives 2.
  // Pageable memory was taken during the call and gives 1.
  const int expected = pageLocked ? 2 : 1;
  for (int i = 0; i < n; ++i) {
    INFO("element " << i);
    REQUIRE(back[i] == expected);
  }
  VEK_REQUIRE(vekStreamDestroy(s));
  VEK_REQUIRE(vekFree(dev));
  VEK_REQUIRE(vekFreeHost(pinned));
  VEK_REQUIRE(vekFree(open));
  VEK_REQUIRE(vekFree(opened));
}

TEST_CASE("A copy that starts in a registered range and goes on past it copies pageable memory",
          "[memory][host]") {
  constexpr int n = 512;
  std::vector<int> buf(n, 5);
  // Registers the first 256 of 512 ints, 1024 of 2048 bytes, so the copies below begin in
  // registered memory and end in plain memory.
  VEK_REQUIRE(vekHostRegister(buf.data(), n / 2 * sizeof(int), 0));
  int* dev;
  VEK_REQUIRE(vekMalloc(&dev, n * sizeof(int)));
  VEK_REQUIRE(vekMemcpy(dev, buf.data(), n * sizeof(int), vekMemcpyHostToDevice));
  // Copies 511 ints from the second element on, into dev[0] to dev[510]. The last int, dev[511],
  // keeps the 5 from the copy before.
  VEK_REQUIRE(vekMemcpyAsync(dev, buf.data() + 1, (n - 1) * sizeof(int), vekMemcpyDefault, nullptr));
  // Copies back over the half-registered buffer too, so the mixed range is tried as a destination
  // as well as a source.
  VEK_REQUIRE(vekMemcpy(buf.data(), dev, n * sizeof(int), vekMemcpyDeviceToHost));
  VEK_REQUIRE(vekStreamSynchronize(nullptr));
  CHECK(buf[n - 1] == 5);
  // As device memory it must fit: a kernel's or a set's range does not go on.
  CHECK(vekMemset(buf.data(), 0, n * sizeof(int)) == vekErrorInvalidValue);
  VEK_REQUIRE(vekHostUnregister(buf.data()));
  VEK_REQUIRE(vekFree(dev));
}
