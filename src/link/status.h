// SPDX-License-Identifier: MIT
// Status words used throughout the library.
#pragma once

namespace tarniv {

constexpr int kSwOk = 0x9000;
constexpr int kSwFailed = 0xFFFF;        // bad handle, link failure, caught fault
constexpr int kSwNoAnswer = 0x6FF0;      // reader kept answering 6F F0 / reply of the wrong shape
constexpr int kSwUnknownCard = 0x6F00;   // card type not recognised
constexpr int kSwWrongLength = 0x6700;   // input longer than the call can carry
constexpr int kSwBadParameter = 0x6A86;  // key code or length refused
constexpr int kSwBadAddress = 0x6B00;    // start address out of range
constexpr int kSwEndOfData = 0x6282;     // range past the end, or less data than asked
constexpr int kSwWriteFailed = 0x6581;   // data did not read back as written
constexpr int kSwNeighbourErased = 0x6582;  // failed part-way: a byte beside the range may be erased (FF)
constexpr int kSwBlocked = 0x6983;       // no attempts left
constexpr int kSwAttemptsBase = 0x63C0;  // + attempts left

}  // namespace tarniv
