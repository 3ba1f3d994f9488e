// SPDX-License-Identifier: MIT
// The reader's eight contact lines and the card slot.
//
// Each line is an output of the reader (driven high or low) or released. A
// released line reads what the card drives, or high from its pull-up when the
// card drives nothing (or no card is in the slot). Line 2, the I/O contact,
// is the one line both sides drive: it is open drain with a pull-up, so its
// level is the reader's AND the card's, and a card pulling it low wins over
// the reader's high while the reader's low always wins. (The three-wire card
// takes its clock there and never drives it.) The other lines are inputs of
// the chips (clock, reset, programming and fuse lines, chip select) or, on
// the three-wire card, an output the reader reads released; where the reader
// drives one, its level wins. A card is told the reader's side of every line:
// its own output on the data line is not reported back to it.
// The reader keeps the last level it drove on each line:
// DRIVE makes the line an output again at that level. HIGH on a released line
// only sets that level: the line stays released, so that the card can still
// pull it low (the two-wire cards' acknowledge is sampled that way); LOW drives
// it. At power-up every line is driven low, the contacts' idle state, except
// line 7, an input of the reader until a program drives it (the data-out
// contact of the three-wire card).
#pragma once

#include <cstdint>

#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class ContactLines {
public:
    ContactLines() = default;

    // The card in the slot (nullptr for an empty slot). The card must stay alive
    // while it is in the slot.
    void insert(ContactCard* card) {
        if (card_ != nullptr) card_->on_remove(now_);
        card_ = card;
        if (card_ != nullptr) card_->on_insert(reader_side_, now_);
    }
    ContactCard* remove() {
        ContactCard* card = card_;
        if (card != nullptr) card->on_remove(now_);
        card_ = nullptr;
        return card;
    }
    ContactCard* card() const { return card_; }

    // Drives `line` at `high` (an output from now on), or, for a high on a
    // released line, only records the level that DRIVE will restore.
    void set(int line, bool high) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (high && !(driven_ & bit)) {
            latch_ |= bit;
            return;
        }
        driven_ |= bit;
        latch_ = high ? static_cast<uint8_t>(latch_ | bit) : static_cast<uint8_t>(latch_ & ~bit);
        change(line, high);
    }
    // Stops driving `line` (the reader side reads the pull-up).
    void release(int line) {
        driven_ &= static_cast<uint8_t>(~(1u << line));
        change(line, true);
    }
    // Drives `line` again at the level it last drove.
    void drive(int line) {
        driven_ |= static_cast<uint8_t>(1u << line);
        change(line, (latch_ >> line) & 1);
    }
    // The level on `line` now: the reader's (on the data line only a high the
    // card does not pull low), else the card's, else high.
    bool sample(int line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (driven_ & bit) {
            if ((latch_ & bit) == 0 || line != kOpenDrainLine) return (latch_ & bit) != 0;
        }
        if (card_ == nullptr) return true;
        const CardOutput out = card_->output(now_);
        return (out.driven & bit) == 0 || (out.high & bit) != 0;
    }

    void advance(VirtualTime ns) { now_ += ns; }

    // The reader's side as at power-up (call with the slot empty): every line
    // driven low but line 7, which is an input again (a card that drives its
    // data out there would otherwise read as all zeros from the next client on),
    // no cut pending.
    void power_off() {
        driven_ = static_cast<uint8_t>(~kInputAtPowerUp);
        latch_ = 0x00;
        reader_side_ = kInputAtPowerUp;
        power_cut_at_ = kNever;
    }

    // The card loses its contacts (power goes) once the clock reaches `at`, in
    // the middle of whatever the reader is doing then. The reader looks at the
    // clock for it after every repetition of a step (keep_power()), which is
    // close enough for any card operation and keeps the per-operation path lean.
    void cut_power_at(VirtualTime at) { power_cut_at_ = at; }
    void keep_power() {
        if (now_ >= power_cut_at_) [[unlikely]] {
            power_cut_at_ = kNever;
            remove();
        }
    }
    VirtualTime now() const { return now_; }

    // Reader-side levels (bit n = line n; a released line counts high).
    uint8_t reader_levels() const { return reader_side_; }
    // Lines the reader drives, and the levels it drives or last drove.
    uint8_t driven() const { return driven_; }
    uint8_t latched() const { return latch_; }

private:
    void change(int line, bool high) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        const uint8_t side = high ? static_cast<uint8_t>(reader_side_ | bit) : static_cast<uint8_t>(reader_side_ & ~bit);
        if (side == reader_side_) return;
        reader_side_ = side;
        if (card_ != nullptr) card_->on_line_change(line, high, side, now_);
    }

    static constexpr int kOpenDrainLine = 2;
    static constexpr uint8_t kInputAtPowerUp = 1u << 7;
    uint8_t driven_ = static_cast<uint8_t>(~kInputAtPowerUp);
    uint8_t latch_ = 0x00;
    uint8_t reader_side_ = kInputAtPowerUp;
    VirtualTime now_ = 0;
    ContactCard* card_ = nullptr;
    static constexpr VirtualTime kNever = ~VirtualTime{0};
    VirtualTime power_cut_at_ = kNever;
};

}  // namespace tarniv::emu
