// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Warp primitives on fibers: an item that reaches one stops (AtWarp,
// warp.cc); the block runner releases a group once every item its mask names waits in
// the same primitive with the same mask, and computes their results first,
// so nobody can overwrite a value another still has to read.
#ifndef VEK_EMU_SRC_EXEC_WARP_GROUPS_H
#define VEK_EMU_SRC_EXEC_WARP_GROUPS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fiber/fiber.h"

namespace vekemu {

enum class WarpOp : uint8_t { Sync, Ballot, Shuffle };

constexpr uint32_t kWarpSize = 32;

// "0x0000ffff", and "3, 4, 5" for the lanes of a mask, in messages.
std::string maskText(uint32_t mask);
std::string lanesText(uint32_t lanes);

// Marks ready the members of every complete group among items[0..n) and
// returns how many; 0 when none can complete, with `stuck` set to an item
// that waits in vain and `why` saying for whom.
uint32_t releaseWarpGroups(const std::vector<std::unique_ptr<ItemFiber>>& items, uint32_t n,
                           const ItemFiber** stuck, std::string* why);

}  // namespace vekemu

#endif  // VEK_EMU_SRC_EXEC_WARP_GROUPS_H
