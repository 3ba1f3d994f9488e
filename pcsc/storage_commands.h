// SPDX-License-Identifier: MIT
// The storage-card commands (class FF) of the reader driver: an APDU in, the
// library calls on one handle, the reply bytes and status word out. The
// table of which command serves which type is src/mem/families/storage_card.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarniv::pcsc {

// What one memory card in the slot is, as the driver keeps it between calls.
struct MemoryCard {
    uint8_t type = 255;      // the type the commands route by (detected or selected)
    uint8_t detected = 255;  // what detection found at power-up
    uint8_t chip_answer[4] = {};
};

// How a command ended.
enum class Outcome {
    kReply,       // `reply` holds the data and the two status bytes
    kLinkFailed,  // no usable answer came from the reader: no reply bytes at all
    kCardGone,    // the card left the reader during the command: no reply bytes
};

struct Result {
    Outcome outcome = Outcome::kReply;
    std::vector<uint8_t> reply;  // data, then SW1 SW2 (kReply only)
};

// Whether the card is in the reader, as a presence test found it (kUnknown:
// the reader could not say, a link failure).
enum class Presence { kPresent, kAbsent, kUnknown };

// Runs one class-FF command on the memory card behind `handle`. `present` is
// asked before every command that reaches the card and after it; it must
// leave the handle's card type as it was.
Result run_storage_command(int handle, MemoryCard& card, const uint8_t* apdu, size_t length,
                           Presence (*present)(int handle, const MemoryCard& card));

// The storage-card answer to reset of `card` (20 bytes), or, with
// `chip_form`, 3B 04 and the chip's own four bytes.
std::vector<uint8_t> storage_atr(const MemoryCard& card, bool chip_form);

}  // namespace tarniv::pcsc
