// SPDX-License-Identifier: MIT
// A test card that records what happens on its contacts and can answer with a
// given bit sequence on a data line, bit by bit on clock edges. It stands for
// any chip that shifts data out on a clock.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class ProbeCard : public ContactCard {
public:
    enum class Edge { kRising, kFalling };

    struct Change {
        int line;
        bool high;
        VirtualTime time;
    };

    // ---- what the card does ----

    // Drives `bits` (each 0 or 1) on `data_line`: the first at once, the next
    // after each `advance` edge of `clock_line`; releases the line after the last.
    void drive_bits(std::vector<uint8_t> bits, int data_line = 2, int clock_line = 0, Edge advance = Edge::kFalling);
    // The eight bits of each byte, least significant first (how a byte arrives
    // unchanged through 8 samples).
    void drive_bytes(const std::vector<uint8_t>& bytes, int data_line = 2, int clock_line = 0,
                     Edge advance = Edge::kFalling);
    // Holds `line` at a level until let_go(line).
    void hold(int line, bool high);
    void let_go(int line);

    // Records the data line's level at each rising edge of the clock: the bits a
    // chip reads from the reader.
    void latch_on(int data_line = 2, int clock_line = 0);

    // ---- what it saw ----

    int rising_edges(int line) const { return rising_[line]; }
    int falling_edges(int line) const { return falling_[line]; }
    // The reader-side level of `line` as last reported (high until the first report).
    bool level(int line) const { return (levels_ >> line) & 1; }
    const std::vector<uint8_t>& latched_bits() const { return latched_; }
    // The latched bits as bytes, least significant bit first; an unfinished byte is left out.
    std::vector<uint8_t> latched_bytes() const;
    // Every change in order, while recording is on (off by default: it costs).
    void record_changes(bool on) { recording_ = on; }
    const std::vector<Change>& changes() const { return changes_; }
    int inserts() const { return inserts_; }
    int removes() const { return removes_; }
    // Bits of the driven sequence still to come.
    size_t bits_left() const { return bits_.size() - next_bit_; }
    // Edges per line and the latched bits: what any equivalent program must leave the same.
    std::string summary() const;
    // Forgets what it saw (keeps what it drives).
    void clear_record();

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    void record(int line, bool high, uint8_t levels, VirtualTime now);

    std::array<int, kContactLines> rising_{};
    std::array<int, kContactLines> falling_{};
    uint8_t levels_ = 0xFF;
    bool recording_ = false;
    std::vector<Change> changes_;
    int inserts_ = 0, removes_ = 0;

    std::vector<uint8_t> bits_;
    size_t next_bit_ = 0;
    int data_line_ = 2, clock_line_ = 0;
    Edge advance_ = Edge::kFalling;

    uint8_t held_ = 0, held_high_ = 0;

    bool latching_ = false;
    int latch_data_ = 2, latch_clock_ = 0;
    std::vector<uint8_t> latched_;
};

}  // namespace tarniv::emu
