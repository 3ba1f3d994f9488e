// SPDX-License-Identifier: MIT
// The contacts of a synchronous card as a chip sees them: eight lines whose
// reader-side levels change over (virtual) time, and the lines the chip itself
// drives. A card model reacts to line changes only; it never sees the reader's
// commands or programs.
#pragma once

#include <cstdint>

namespace tarniv::emu {

// Nanoseconds on the virtual reader's clock since it powered up.
using VirtualTime = uint64_t;

constexpr int kContactLines = 8;

// What the card drives: bit n of `driven` set means the card drives line n, at
// the level of bit n of `high`. Lines the card does not drive float to the
// reader's level or, released by the reader too, to the pull-up (high). The
// data line (2) is open drain: a card driving it low pulls it low even while
// the reader drives it high, so a chip whose output is off (high impedance)
// must not report it driven.
struct CardOutput {
    uint8_t driven = 0;
    uint8_t high = 0;
};

class ContactCard {
public:
    virtual ~ContactCard() = default;

    // The card went into the slot (power and contacts on). `levels` holds the
    // reader-side level of each line (bit n = line n).
    virtual void on_insert(uint8_t levels, VirtualTime now) {
        (void)levels;
        (void)now;
    }
    // The card was taken out.
    virtual void on_remove(VirtualTime now) { (void)now; }

    // The reader-side level of `line` changed to `high` at `now`: the reader
    // drove it to a new level, or released it (the reader side then reads high,
    // the pull-up) or drove it again. `levels` holds all eight after the change.
    // The card's own output is not reported back to it.
    virtual void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) = 0;

    // The lines the card drives at `now`; asked whenever the reader samples a
    // line it does not drive itself. It may bring time-dependent state up to
    // date (a write cycle that has ended) but must not count the question as an
    // event: a chip cannot tell that its output was looked at.
    virtual CardOutput output(VirtualTime now) = 0;
};

}  // namespace tarniv::emu
