// SPDX-License-Identifier: MIT
// A generic synchronous memory chip: all it does is send its 32-bit answer to
// reset, the way ISO/IEC 7816-10 synchronous cards do. A reset pulse (the
// reset line high, a clock pulse while it is high, the reset line low again)
// puts the first answer bit on the data line as reset falls; each falling
// clock edge brings the next, least significant bit of each byte first; after
// the 32nd bit the chip lets the data line go. It never acknowledges anything
// on a two-wire bus, and outside its answer it leaves the data line alone.
#pragma once

#include <array>
#include <cstdint>

#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class GenericSyncCard : public ContactCard {
public:
    using Answer = std::array<uint8_t, 4>;
    explicit GenericSyncCard(Answer answer) : answer_(answer) {}

    const Answer& answer() const { return answer_; }
    // Answers to reset sent so far (begun, whether or not read to the end).
    int resets() const { return resets_; }

    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

    static constexpr int kClockLine = 0;
    static constexpr int kDataLine = 2;
    static constexpr int kResetLine = 3;
    static constexpr int kAnswerBits = 32;

private:
    Answer answer_;
    bool reset_high_ = false;
    bool clocked_in_reset_ = false;
    int next_bit_ = kAnswerBits;  // kAnswerBits: not sending
    int resets_ = 0;
};

}  // namespace tarniv::emu
