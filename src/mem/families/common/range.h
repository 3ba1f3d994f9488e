// SPDX-License-Identifier: MIT
// Range checks of the memory procedures. Every number a caller gives is
// judged as unsigned, so that a negative address or length is one beyond
// every bound instead of a place below the start of the card (or of a
// buffer). The checks run in the order all families make them: the start,
// then the length, then the end.
#pragma once

#include <cstdint>

#include "link/status.h"

namespace tarniv::mem::range {

// 0 <= value < limit.
constexpr bool below(int value, int limit) { return static_cast<unsigned>(value) < static_cast<unsigned>(limit); }

// first <= value <= last (first >= 0).
constexpr bool within(int value, int first, int last) {
    return static_cast<unsigned>(value) - static_cast<unsigned>(first) <=
           static_cast<unsigned>(last) - static_cast<unsigned>(first);
}

// address + length <= size, without overflow whatever the two are.
constexpr bool ends_within(int address, int length, int size) {
    return int64_t{address} + length <= size;
}

// What a family's range allows beside its size, and what it answers.
struct Rule {
    int shortest = 1;     // the shortest length taken (0 lets an empty range through)
    int longest = 0;      // the longest length taken; 0: the size
    int address_limit = 0;  // the first start address refused; 0: the size
    int length_status = kSwBadParameter;
    int address_status = kSwBadAddress;
};

// [address, address + length) within a memory of `size` units.
constexpr int check(int address, int length, int size, const Rule& rule = {}) {
    if (!below(address, rule.address_limit != 0 ? rule.address_limit : size)) return rule.address_status;
    if (!within(length, rule.shortest, rule.longest != 0 ? rule.longest : size)) return rule.length_status;
    if (!ends_within(address, length, size)) return kSwEndOfData;
    return kSwOk;
}

static_assert(check(0, 1, 4) == kSwOk && check(3, 1, 4) == kSwOk && check(4, 1, 4) == kSwBadAddress);
static_assert(check(-1, 1, 4) == kSwBadAddress && check(0, 0, 4) == kSwBadParameter && check(0, -1, 4) == kSwBadParameter);
static_assert(check(0, 5, 4) == kSwBadParameter && check(1, 4, 4) == kSwEndOfData);
static_assert(check(0, 0, 4, {.shortest = 0}) == kSwOk && check(0, 6, 4, {.longest = 6}) == kSwEndOfData);

}  // namespace tarniv::mem::range
