// SPDX-License-Identifier: MIT
// The 128-bit memory card on the contacts (types 12 and 13: the same chip
// with different factory headers): 16 bytes, every bit written to 0 by a
// programming pulse, and an erase that brings back the byte after a bit.
//
// What the chip does, as its contacts show it (clock line 0, data line 2,
// reset line 3):
// - The address counter points at one bit, and the chip shows that bit on the
//   data line. A rising clock edge while the reset line is high puts the
//   counter on bit 0; with the reset line low each falling clock edge moves it
//   one bit on (after bit 127 it starts again at 0).
// - A reset pulse with no clock edge in it makes the next clock pulse a
//   programming pulse: the counter stays, and a pulse held high for the
//   programming time writes the bit to 0. A second programming pulse on a bit
//   that the one before it has just written erases the whole byte after the
//   bit's byte (all ones; a bit of the last byte has none). On a bit that was
//   0 already a programming pulse does nothing.
// - Bytes 0 and 1 hold the header, fixed at the factory; every other bit can
//   be written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class Type12Card : public ContactCard {
public:
    // The model names: one chip, two factory headers.
    static constexpr const char* kTypeName = "type12";        // header 28 0C
    static constexpr const char* kSecondTypeName = "type13";  // header 01 F6
    static constexpr int kBytes = 16;
    static constexpr int kBits = 8 * kBytes;
    static constexpr int kHeaderBytes = 2;
    // The chip's programming time; every long WAIT of a reader covers it.
    static constexpr VirtualTime kProgrammingTime = 10'000'000;  // 10 ms

    // Fresh from the factory: its header, the rest erased (FF). `second_header`
    // makes the type-13 card.
    explicit Type12Card(bool second_header = false);
    // From an image of type "type12" or "type13"; throws ImageError when it does not fit.
    explicit Type12Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::array<uint8_t, kBytes>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[address] = value; }
    int address() const { return address_; }
    std::string dump() const { return format_card_image(to_image()); }

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    bool bit(int a) const { return (memory_[a / 8] >> (a % 8)) & 1; }
    void power_up(uint8_t levels);
    void program();

    std::array<uint8_t, kBytes> memory_{};
    bool second_header_ = false;

    bool clock_ = false, reset_ = false;
    int address_ = 0;
    bool reset_clocked_ = false;  // a clock edge came while the reset line was high
    bool armed_ = false;          // a reset pulse without a clock: the next pulse programs
    bool pulse_ = false;
    VirtualTime pulse_start_ = 0;
    int written_ = -1;  // the bit the last programming pulse wrote, while the counter stays on it
};

}  // namespace tarniv::emu
