// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warp votes and shuffles against a host model of the dialects' rules, for
// every width and lane, full and partial masks, a last warp the block does
// not fill; and masks that cannot be met end the launch with a message.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_array.h"
#include "language_kernels.h"
#include "launch_log.h"

using blockpath::contains;
using blockpath::DeviceArray;
using blockpath::Launched;
using blockpath::launchLogged;

namespace {

// Indexed by the primitive's number when a case is captured, so the order must follow the values
// of the enumerators.
const char* const kNames[] = {"__ballot_sync",   "__all_sync",     "__any_sync",
                              "__shfl_sync",     "__shfl_up_sync", "__shfl_down_sync",
                              "__shfl_xor_sync", "__syncwarp",     "__activemask"};

// Warp primitives keep their kernel on fibers, for a reason that says so.
void checkWay(const Launched& run) {
  // The key "warp" is a common part of warpPrimitive, warpSplit and warpLeaves, so one check
  // serves them all. With block functions compiled in, only the start of the reason is compared,
  // as the rest names the primitive; without them the whole text must match.
  const std::string way = blockpath::loggedPath(run.log, "warp");
  if (blockpath::compiledWithBlockFunctions())
    CHECK(way.rfind("fibers: warp primitive (", 0) == 0);
  else
    CHECK(way == "fibers: " + blockpath::reasonWithoutBlockFunctions());
}

template <typename T>
T valueOf(unsigned g) {
  // Floating types are tested first because double also has 8 bytes. Quarter steps are exact in
  // binary, and the 8-byte integers differ in their upper half too, so a shuffle that moved only 4
  // bytes would show. No value is zero, so each counts as true in a vote.
  if (std::is_floating_point<T>::value) return T(g * 0.25 + 1.0);
  if (sizeof(T) == 8) return T((uint64_t(g) << 33) + g * 3 + 1);
  return T(g * 13 + 5);
}

// The result the dialects define for item t of a block of `items`.
template <typename T>
T model(int prim, const std::vector<T>& in, unsigned base, unsigned items, unsigned t, unsigned mask,
        int operand, int width) {
  const unsigned lane = t % 32, first = t - lane;
  // A full warp is handled apart because shifting a 32-bit value by 32 is undefined. In a block of
  // 48, item 40 has first = 32 and 16 items left, giving 0xffff.
  const unsigned present = items - first >= 32 ? ~0u : (1u << (items - first)) - 1;
  // A mask argument of 0 stands for the lanes that exist in the item's warp, which lets a case
  // cover a partly filled last warp.
  const unsigned m = mask ? mask : present;
  // Lanes outside the mask are expected to store -7. The output fill is -1, so an item that wrote
  // nothing is told apart from one that stayed out.
  if (!(m >> lane & 1u)) return T(-7);
  auto at = [&](unsigned l) { return in[base + first + l]; };
  unsigned ballot = 0;
  // The mask bit is tested before the value is read, so lanes beyond the end of a short warp are
  // not looked up.
  for (unsigned l = 0; l < 32; ++l)
    if ((m >> l & 1u) && at(l) != T(0)) ballot |= 1u << l;
  // The width must be a power of two for this masking to find the start of the segment: lane 13
  // with width 8 belongs to the segment starting at 8.
  const unsigned w = unsigned(width), segment = lane & ~(w - 1);
  switch (prim) {
    case kBallot:
      return T(ballot);
    case kAll:
      return T(ballot == m);
    case kAny:
      return T(ballot != 0);
    case kShfl:
      // The source wraps inside the segment: with width 32, operand 37 reads lane 5 and -1 reads
      // lane 31.
      return at(segment + (unsigned(operand) & (w - 1)));
    case kShflUp:
      // The comparison is signed because lane 1 less 3 must count as below the segment, not as a
      // huge unsigned number. Lanes with no source in their segment keep their own value.
      return int(lane) - operand < int(segment) ? at(lane) : at(lane - unsigned(operand));
    case kShflDown:
      return lane + unsigned(operand) >= segment + w ? at(lane) : at(lane + unsigned(operand));
    case kShflXor:
      // Only a source past the segment's end falls back to the lane's own value; an earlier
      // segment may be read. With width 8 and operand 16, lane 13 maps to 29 and keeps its own,
      // while lane 29 reads lane 13.
      return (lane ^ unsigned(operand)) >= segment + w ? at(lane) : at(lane ^ unsigned(operand));
    case kSyncwarp:
      // Partners in a pair exchange values, so a mask for this primitive must name both lanes of a
      // pair, as the masks used here do.
      return in[base + (t ^ 1u)];
    default:
      return T(present);
  }
}

struct Case {
  int prim;
  unsigned items, blocks, mask;
  int operand, width;
  int type;  // 0 int, 1 long long, 2 double
};

std::vector<Case> cases() {
  std::vector<Case> c;
  for (int prim : {kBallot, kAll, kAny})
    for (unsigned mask : {0xffffffffu, 0x0000ffffu, 0xaaaaaaaau, 0x80000001u})
      c.push_back({prim, 64, 3, mask, 0, 32, 0});
  // One row of operands for each shuffle mode. The loops form the primitive as kShfl + mode, so
  // the four shuffle enumerators must be consecutive and in the order of these rows.
  const int operands[][6] = {
      {0, 3, 31, 37, -1, 5}, {0, 1, 3, 16, 31, 33}, {0, 1, 3, 16, 31, 33}, {1, 2, 5, 16, 31, 0}};
  for (int mode = 0; mode < 4; ++mode)
    for (int width : {1, 2, 4, 8, 16, 32})
      for (int operand : operands[mode]) c.push_back({kShfl + mode, 64, 2, 0xffffffffu, operand, width, 0});
  for (int mode = 0; mode < 4; ++mode) {
    for (int type : {1, 2}) c.push_back({kShfl + mode, 64, 2, 0xffffffffu, 3, 16, type});
    c.push_back({kShfl + mode, 48, 3, 0, 2, 16, 0});  // the last warp has 16 lanes
  }
  // The mask names odd lanes only, and a distance of 2 keeps each source odd. An odd distance
  // would read a lane outside the mask, which ends the launch.
  c.push_back({kShflXor, 64, 2, 0xaaaaaaaau, 2, 32, 0});
  c.push_back({kShflDown, 64, 2, 0xaaaaaaaau, 2, 32, 0});
  c.push_back({kShfl, 48, 2, 0, 5, 32, 2});
  for (unsigned mask : {0xffffffffu, 0x0000ffffu}) c.push_back({kSyncwarp, 64, 3, mask, 0, 32, 0});
  c.push_back({kSyncwarp, 1024, 2, 0xffffffffu, 0, 32, 1});
  c.push_back({kActiveMask, 48, 2, 0, 0, 32, 0});
  c.push_back({kActiveMask, 70, 1, 0, 0, 32, 1});
  return c;
}

template <typename T>
void runCase(const Case& c) {
  const unsigned total = c.items * c.blocks;
  std::vector<T> in(total);
  for (unsigned g = 0; g < total; ++g) in[g] = valueOf<T>(g);
  // Votes need false predicates too.
  if (c.prim <= kAny)
    for (unsigned g = 0; g < total; ++g)
      if ((g * 7 + g / 32) % 3 == 0) in[g] = T(0);
  // For lane 0 of warp k the rule above tests 225 * k, which is divisible by 3, so that lane is
  // false in every warp. Without these ones, the all vote would not be true in any of the cases.
  if (c.prim == kAll)
    for (unsigned g = 0; g < 32; ++g) in[g] = T(1);  // one warp where all are true
  DeviceArray<T> din(in), dout(total, T(-1));
  const Launched run = launchLogged(warpPrimitive<T>, dim3(c.blocks), dim3(c.items), 0, c.prim, din.get(),
                                    dout.get(), c.mask, c.operand, c.width);
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.launch == vekSuccess);
  REQUIRE(run.sync == vekSuccess);
  checkWay(run);
  const std::vector<T> got = dout.read();
  size_t bad = 0;
  for (unsigned b = 0; b < c.blocks; ++b)
    for (unsigned t = 0; t < c.items; ++t) {
      const T want = model(c.prim, in, b * c.items, c.items, t, c.mask, c.operand, c.width);
      const T have = got[b * c.items + t];
      // Compares bits, so a double has to arrive exactly, with no tolerance.
      if (std::memcmp(&want, &have, sizeof(T)) != 0 && bad++ < 5)
        UNSCOPED_INFO("block " << b << " item " << t << ": got " << have << ", want " << want);
    }
  CHECK(bad == 0);
}

}  // namespace

TEST_CASE("Warp votes and shuffles give the host model's values for every width and lane",
          "[language][warp]") {
  // The list is static so that the reference taken from it stays valid and the same list serves
  // each rerun of the body.
  static const std::vector<Case> all = cases();
  const Case& c = all[GENERATE(range(size_t(0), cases().size()))];
  CAPTURE(kNames[c.prim], c.items, c.blocks, c.mask, c.operand, c.width, c.type);
  if (c.type == 0) runCase<int>(c);
  if (c.type == 1) runCase<long long>(c);
  if (c.type == 2) runCase<double>(c);
}

TEST_CASE("Disjoint groups of one warp go on independently", "[language][warp]") {
  const unsigned split = GENERATE(1u, 16u, 31u);
  CAPTURE(split);
  DeviceArray<int> out(64, 0);
  const Launched run = launchLogged(warpSplit, dim3(1), dim3(64), 0, 2, split, out.get());
  INFO("standard error of the launch:\n" << run.log);
  REQUIRE(run.sync == vekSuccess);
  checkWay(run);
  // One block of 64 items fills two warps, and every item must have stored 1 over the initial 0,
  // so no group was left waiting for the other.
  CHECK(out.read() == std::vector<int>(64, 1));
}

TEST_CASE("A warp mask that cannot be met ends the launch with vekErrorLaunchFailure and says why",
          "[language][warp]") {
  // Pairs a launch that has to fail with a part of the message it must log. The text names the
  // mask and the first lanes at fault, so failing for a different reason does not pass.
  struct Bad {
    const char* name;
    std::function<Launched(int* in, int* out)> launch;
    const char* says;
  };
  // The lanes in the messages follow from the arguments. With 48 items the second warp ends at
  // lane 15, so a full mask first misses lane 16. In the last entry, lane 1 shuffles down by 1
  // from lane 2, while 0xaaaaaaaa names odd lanes only.
  const Bad bad = GENERATE(
      Bad{"mask beyond the block",
          [](int* in, int* out) {
            return launchLogged(warpPrimitive<int>, dim3(1), dim3(48), 0, int(kBallot), in, out, 0xffffffffu,
                                0, 32);
          },
          "__ballot_sync, __all_sync or __any_sync) with mask 0xffffffff names lane(s) 16, 17"},
      Bad{"lanes that end",
          [](int*, int* out) {
            return launchLogged(warpLeaves, dim3(2), dim3(32), 0, 0xffffffffu, 20u, out);
          },
          "__syncwarp with mask 0xffffffff in warp 0 cannot complete: lane(s) 20, 21"},
      Bad{"lanes at __syncthreads()",
          [](int*, int* out) { return launchLogged(warpSplit, dim3(1), dim3(32), 0, 0, 16u, out); },
          "__syncwarp with mask 0xffffffff in warp 0 cannot complete: lane(s) 16, 17"},
      Bad{"lanes in a primitive with another mask",
          [](int*, int* out) { return launchLogged(warpSplit, dim3(1), dim3(32), 0, 1, 16u, out); },
          "cannot complete: lane 16 waits in __syncwarp with mask 0xffff8000"},
      Bad{"a mask without the caller",
          [](int*, int* out) {
            return launchLogged(warpLeaves, dim3(1), dim3(32), 0, 0x0000ffffu, 20u, out);
          },
          "__syncwarp with mask 0x0000ffff called by lane 16, which the mask does not name"},
      Bad{"a width that is no power of two",
          [](int* in, int* out) {
            return launchLogged(warpPrimitive<int>, dim3(1), dim3(32), 0, int(kShfl), in, out, 0xffffffffu, 0,
                                3);
          },
          "__shfl_sync with width 3: the width must be a power of two from 1 to 32"},
      Bad{"a source outside the mask",
          [](int* in, int* out) {
            return launchLogged(warpPrimitive<int>, dim3(1), dim3(32), 0, int(kShflDown), in, out,
                                0xaaaaaaaau, 1, 32);
          },
          "__shfl_down_sync with mask 0xaaaaaaaa: lane 1 reads lane 2, which the mask does not name"});
  CAPTURE(bad.name);
  DeviceArray<int> in(64, 1), out(64, 0);
  const Launched run = bad.launch(in.get(), out.get());
  INFO("standard error of the launch:\n" << run.log);
  // Launching itself succeeds; the failure is reported by the synchronisation that follows.
  REQUIRE(run.launch == vekSuccess);
  CHECK(run.sync == vekErrorLaunchFailure);
  CHECK(contains(run.log, bad.says));
  CHECK(contains(run.log, "work-item ("));
  // The device goes on.
  CHECK(vekGetLastError() == vekErrorLaunchFailure);
  // The same kernel that failed with 20 is launched with 32, past the last lane, so no lane leaves
  // early. Its success shows that the earlier failure does not stick to the device.
  const Launched next = launchLogged(warpLeaves, dim3(1), dim3(32), 0, 0xffffffffu, 32u, out.get());
  CHECK(next.sync == vekSuccess);
}
