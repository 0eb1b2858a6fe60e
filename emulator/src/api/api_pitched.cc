// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Entry points: pitched memory, rows of `width` bytes `pitch` bytes apart.
// A side in device memory is checked as the one range its rows span, from
// the first row's start to the last row's end.
#include <cstring>
#include <memory>
#include <string>

#include "api/copies.h"
#include "api/entry.h"
#include "core/errors.h"
#include "device/address_space.h"
#include "device/runtime.h"
#include "memory/host_memory.h"
#include "memory/memory_use.h"
#include "queue/device_streams.h"

using namespace vekemu;

namespace {

// Allocates, copies and fills two-dimensional blocks whose rows may have padding between them.
// Each call turns a side's pitch, width and height into one byte span, which serves for the range
// checks, while the data itself moves row by row so that padding is left alone. The synchronous
// calls check, wait for earlier work, then check again under a use of device memory before they
// touch it. The asynchronous copy checks once, packs a host source if needed and queues a
// Copy2DOp.
#define PITCH_RETURN_IF(cond, code, why) VEK_RETURN_IF_CAT(DebugCat::Memory, cond, code, why)

// Rows start where allocations do.
constexpr size_t kPitchAlignment = kAllocAlignment;

// Callers test empty() before they compute a span, because spanOf needs at least one row and one
// byte per row.
struct Rows {
  size_t width = 0, height = 0;
  bool empty() const { return width == 0 || height == 0; }
};

// The bytes from the first row's start to the last row's end.
vekError_t spanOf(size_t pitch, const Rows& rows, const char* what, size_t* span) {
  // With a width of at least 1, this test also rules out a pitch of 0, by which the next check
  // divides.
  PITCH_RETURN_IF(rows.width > pitch, vekErrorInvalidPitchValue,
                  std::string(what) + " width " + std::to_string(rows.width) + " is larger than its pitch " +
                      std::to_string(pitch));
  // Written as a division so that the test itself cannot overflow. Once it passes, the span fits
  // in size_t: pitch 256, width 100 and 3 rows give 256 * 2 + 100 = 612, without the last row's
  // padding.
  PITCH_RETURN_IF((rows.height - 1) > (SIZE_MAX - rows.width) / pitch, vekErrorInvalidValue,
                  std::string(what) + ": " + std::to_string(rows.height) + " rows of pitch " +
                      std::to_string(pitch) + " overflow the address space");
  *span = pitch * (rows.height - 1) + rows.width;
  return vekSuccess;
}

// Takes the span, not width times height, so the gaps between rows must lie in the allocation too.
vekError_t checkSide(const void* p, size_t span, const char* what) {
  std::string why;
  const vekError_t e = checkDeviceRange(p, span, what, &why);
  PITCH_RETURN_IF(e != vekSuccess, e, why);
  return vekSuccess;
}

// As the plain copies: a side the kind calls device memory must be, and any
// side found in device memory is range-checked whatever the kind says.
vekError_t check2D(void* dst, size_t dpitch, const void* src, size_t spitch, const Rows& rows,
                   vekMemcpyKind kind, bool* srcIsHost) {
  PITCH_RETURN_IF(kind < vekMemcpyHostToHost || kind > vekMemcpyDefault, vekErrorInvalidMemcpyDirection,
                  "copy kind " + std::to_string(kind) + " is not 0..4");
  *srcIsHost = false;
  // An empty copy passes with any pointers and pitches, but not with an invalid kind.
  if (rows.empty()) return vekSuccess;
  PITCH_RETURN_IF(!dst || !src, vekErrorInvalidValue, "null pointer for a 2-D copy");
  size_t dspan, sspan;
  // Each side has its own pitch and so its own span. Both are computed even for host memory, so a
  // width above the pitch is refused there as well.
  VEK_RETURN_IF_ERROR(spanOf(dpitch, rows, "destination", &dspan));
  VEK_RETURN_IF_ERROR(spanOf(spitch, rows, "source", &sspan));
  Region r;
  const bool dstDevice = kind == vekMemcpyHostToDevice || kind == vekMemcpyDeviceToDevice ||
                         (findRegion(dst, &r) && !leavesHostRange(r, dst, dspan));
  // A source that does not count as device memory here is staged by copy2DAsync.
  const bool srcDevice = kind == vekMemcpyDeviceToHost || kind == vekMemcpyDeviceToDevice ||
                         (findRegion(src, &r) && !leavesHostRange(r, src, sspan));
  if (dstDevice) VEK_RETURN_IF_ERROR(checkSide(dst, dspan, "destination"));
  if (srcDevice) VEK_RETURN_IF_ERROR(checkSide(src, sspan, "source"));
  *srcIsHost = !srcDevice;
  return vekSuccess;
}

// Writes only `width` bytes of each row, so the destination's padding keeps its contents.
void copyRows(char* dst, size_t dpitch, const char* src, size_t spitch, const Rows& rows) {
  for (size_t y = 0; y < rows.height; ++y) std::memmove(dst + y * dpitch, src + y * spitch, rows.width);
}

// Owns only its staged rows, if any; otherwise both sides must stay valid until it has run.
class Copy2DOp : public StreamOp {
 public:
  Copy2DOp(void* d, size_t dpitch, const void* s, size_t spitch, Rows rows)
      : dst_(static_cast<char*>(d)),
        dpitch_(dpitch),
        src_(static_cast<const char*>(s)),
        spitch_(spitch),
        rows_(rows) {}
  // Pageable host rows are read at once, packed, as the plain copies stage.
  void stage() {
    // This product cannot overflow: width is at most the pitch, so it is no larger than the span
    // that check2D accepted. In the example of 3 rows of 100 bytes, 300 bytes are staged instead
    // of 612.
    staged_.reset(new char[rows_.width * rows_.height]);
    copyRows(staged_.get(), rows_.width, src_, spitch_, rows_);
    src_ = staged_.get();
    // Pointer and pitch must change together. Packed rows of 100 bytes start at 0, 100 and 200;
    // with the old pitch of 256 the third row would be read at 512, beyond the 300 staged bytes.
    spitch_ = rows_.width;
  }
  vekError_t run(std::string*) override {
    copyRows(dst_, dpitch_, src_, spitch_, rows_);
    return vekSuccess;
  }
  const char* what() const override { return "2-D copy"; }

 private:
  char* dst_;
  size_t dpitch_;
  const char* src_;
  size_t spitch_;
  Rows rows_;
  std::unique_ptr<char[]> staged_;
};

// Rounds the width up to a pitch and allocates all rows as one block. The caller's pitch is
// written only on success.
vekError_t mallocPitch(void** ptr, size_t* pitch, size_t width, size_t height) {
  VEK_INIT_OR_RETURN();
  PITCH_RETURN_IF(!ptr || !pitch, vekErrorInvalidValue, "result pointer is null");
  Device* d = currentDevice();
  PITCH_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  // Keeps the addition in the rounding below from wrapping to a small pitch.
  PITCH_RETURN_IF(width > SIZE_MAX - kPitchAlignment, vekErrorOutOfMemory,
                  "width " + std::to_string(width) + " cannot be allocated");
  // Rounds up to a whole multiple: if the alignment were 256, a width of 100 would give 256 and
  // 257 would give 512. A width of 0 gives 0.
  const size_t p = (width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
  // The test of height comes first to avoid a division by zero.
  PITCH_RETURN_IF(height && p > SIZE_MAX / height, vekErrorOutOfMemory,
                  std::to_string(height) + " rows of pitch " + std::to_string(p) + " cannot be allocated");
  // Reached when either size is 0. With no rows but a width, the caller still learns the rounded
  // pitch.
  if (p * height == 0) {
    *ptr = nullptr;
    *pitch = p;
    return vekSuccess;
  }
  std::string why;
  const vekError_t e = d->memory.allocate(p * height, ptr, &why);
  PITCH_RETURN_IF(e != vekSuccess, e, why);
  *pitch = p;
  return vekSuccess;
}

// An empty copy still synchronises the current device's null stream and returns its error, as
// copySync does for zero bytes.
vekError_t copy2D(void* dst, size_t dpitch, const void* src, size_t spitch, Rows rows, vekMemcpyKind kind) {
  VEK_INIT_OR_RETURN();
  bool srcIsHost;
  VEK_RETURN_IF_ERROR(check2D(dst, dpitch, src, spitch, rows, kind, &srcIsHost));
  Device* d = currentDevice();
  PITCH_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_ERROR(syncNullStream(d));
  if (rows.empty()) return vekSuccess;
  api::waitForOtherOwners(d, {dst, src});
  // Checked again inside the use: the memory may have been freed meanwhile.
  const auto use = useDeviceMemory();
  // The first check may be out of date after the waits; this one holds for the copy, since `use`
  // lasts until the return.
  VEK_RETURN_IF_ERROR(check2D(dst, dpitch, src, spitch, rows, kind, &srcIsHost));
  copyRows(static_cast<char*>(dst), dpitch, static_cast<const char*>(src), spitch, rows);
  return vekSuccess;
}

vekError_t copy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, Rows rows,
                       vekMemcpyKind kind, vekStream_t stream) {
  VEK_INIT_OR_RETURN();
  std::shared_ptr<Stream> s;
  VEK_RETURN_IF_ERROR(liveStream(stream, &s));
  bool srcIsHost;
  VEK_RETURN_IF_ERROR(check2D(dst, dpitch, src, spitch, rows, kind, &srcIsHost));
  if (rows.empty()) return vekSuccess;
  auto op = std::make_unique<Copy2DOp>(dst, dpitch, src, spitch, rows);
  // Must happen before the operation is moved into the queue, while the caller's rows are still
  // there to read.
  if (srcIsHost) op->stage();
  enqueueOrdered(s, std::move(op));
  return vekSuccess;
}

// Called by set2D both before and after its waits, so it keeps no state and changes nothing.
vekError_t checkSet2D(void* dst, size_t pitch, const Rows& rows) {
  if (rows.empty()) return vekSuccess;
  PITCH_RETURN_IF(!dst, vekErrorInvalidValue, "null pointer for a 2-D set");
  size_t span;
  VEK_RETURN_IF_ERROR(spanOf(pitch, rows, "destination", &span));
  return checkSide(dst, span, "destination");
}

vekError_t set2D(void* dst, size_t pitch, int value, Rows rows) {
  VEK_INIT_OR_RETURN();
  VEK_RETURN_IF_ERROR(checkSet2D(dst, pitch, rows));
  Device* d = currentDevice();
  PITCH_RETURN_IF(!d, vekErrorNoDevice, "there are no devices");
  VEK_RETURN_IF_ERROR(syncNullStream(d));
  if (rows.empty()) return vekSuccess;
  api::waitForOtherOwners(d, {dst});
  const auto use = useDeviceMemory();
  VEK_RETURN_IF_ERROR(checkSet2D(dst, pitch, rows));
  // Filling row by row spares the padding: with pitch 256 and width 100, bytes 100 to 255 of each
  // row stay as they were.
  for (size_t y = 0; y < rows.height; ++y)
    std::memset(static_cast<char*>(dst) + y * pitch, value, rows.width);
  return vekSuccess;
}

}  // namespace

VEK_API vekError_t vekMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height) {
  VEK_ENTRY(mallocPitch(ptr, pitch, width, height));
}
VEK_API vekError_t vekMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                               size_t height, vekMemcpyKind kind) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(copy2D(dst, dpitch, src, spitch, Rows{width, height}, static_cast<vekMemcpyKind>(k)));
}
VEK_API vekError_t vekMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                                    size_t height, vekMemcpyKind kind, vekStream_t stream) {
  const int k = kind;  // see VEK_ENTRY
  VEK_ENTRY(
      copy2DAsync(dst, dpitch, src, spitch, Rows{width, height}, static_cast<vekMemcpyKind>(k), stream));
}
VEK_API vekError_t vekMemset2D(void* dst, size_t pitch, int value, size_t width, size_t height) {
  VEK_ENTRY(set2D(dst, pitch, value, Rows{width, height}));
}
