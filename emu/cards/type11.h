// SPDX-License-Identifier: MIT
// The 416-bit protected memory card on the contacts: 52 bytes, a 2-byte
// secret code behind a 4-bit attempt counter, and a 4-byte erase key behind a
// 64-bit erase counter.
//
// What the chip does, as its contacts show it (clock line 0, data line 2,
// reset line 3, programming line 6):
// - The address counter points at one bit, and the chip shows that bit on the
//   data line. A rising reset line puts it on bit 0; with the reset and
//   programming lines low, each falling clock edge moves it one bit on (after
//   bit 415 it starts again at 0).
// - With the programming line high, a clock pulse is a programming pulse: the
//   counter stays, and a pulse held high for the programming time writes the
//   bit to 0 when the data line is low at its rising edge, or erases the whole
//   byte that holds the bit when the data line is high. A shorter pulse, or the
//   programming line falling during it, programs nothing.
// - Areas: bits 0 to 15 the header, fixed at the factory; bits 16 to 63 the
//   issuer area; bits 64 to 79 the secret code; byte 10 the attempt counter
//   (bits 80 to 83, the rest of the byte spare); bytes 11 to 39 the user area;
//   bytes 40 to 43 the erase key; bytes 44 to 51 the erase counter.
// - Code presentation: on every rising clock edge while the counter is on a
//   code bit, the chip compares the level on the data line with it. Writing
//   one attempt bit to 0 after all 16 bits were compared since the last reset
//   lets the counter's byte be erased if they all matched; erasing it restores
//   the attempts and opens the card (writes and erases everywhere but the
//   header) until power goes. Spending an attempt withdraws access given
//   before. No attempt left: nothing opens the card.
// - Erase key: compared the same way over bits 320 to 351; an erase-counter
//   bit written to 0 after all 32 matched lets that counter's bytes be erased,
//   and the erase gives the right to erase (not write) the user area until
//   power goes.
// - Attempt bits and erase-counter bits can always be written to 0. The code
//   and the erase key read as ones until the card is open.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class Type11Card : public ContactCard {
public:
    static constexpr const char* kTypeName = "type11";
    static constexpr int kBytes = 52;
    static constexpr int kBits = 8 * kBytes;
    static constexpr int kCodeBit = 64, kCodeBits = 16;
    static constexpr int kCounterByte = 10, kAttemptBit = 80, kAttempts = 4;
    static constexpr int kUserFirstByte = 11, kUserLastByte = 39;
    static constexpr int kEraseKeyBit = 320, kEraseKeyBits = 32;
    static constexpr int kEraseCounterByte = 44, kEraseCounterBit = 352;
    // The chip's programming time; every long WAIT of a reader covers it.
    static constexpr VirtualTime kProgrammingTime = 10'000'000;  // 10 ms

    // Fresh from the factory: header 01 0C, everything else erased (FF): code
    // FF FF, four attempts, erase key FF FF FF FF, 64 erase-counter bits.
    Type11Card();
    // From an image of type "type11"; throws ImageError when it does not fit.
    explicit Type11Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::array<uint8_t, kBytes>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[address] = value; }
    void set_code(uint8_t c0, uint8_t c1) {
        memory_[kCodeBit / 8] = c0;
        memory_[kCodeBit / 8 + 1] = c1;
    }
    void set_attempts(uint8_t bits) { memory_[kCounterByte] = static_cast<uint8_t>((memory_[kCounterByte] & 0xF0) | (bits & 0x0F)); }
    uint8_t attempts() const { return memory_[kCounterByte] & 0x0F; }
    bool unlocked() const { return unlocked_; }
    bool may_erase_user_area() const { return erase_right_; }
    int address() const { return address_; }
    // Everything the card keeps, as text (and whether it is open).
    std::string dump() const;

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    bool bit(int a) const { return (memory_[a / 8] >> (a % 8)) & 1; }
    void power_up(uint8_t levels);
    void reset_address();
    void compare(int a, bool level);
    void program(VirtualTime now);
    bool may_write(int a) const;
    bool may_erase(int byte) const;

    std::array<uint8_t, kBytes> memory_{};

    // Contacts.
    bool clock_ = false, data_ = false, reset_ = false, programming_ = false;
    int address_ = 0;
    bool pulse_ = false;        // this clock pulse is a programming pulse
    bool pulse_erases_ = false;  // the data line was high at its rising edge
    bool pulse_cut_ = false;     // the programming line fell during it
    VirtualTime pulse_start_ = 0;

    // Presentations since the last reset.
    uint16_t code_seen_ = 0;
    bool code_wrong_ = false;
    uint32_t key_seen_ = 0;
    bool key_wrong_ = false;
    bool code_counts_ = false;  // an attempt spent after a whole right code
    bool key_counts_ = false;   // an erase-counter bit spent after a whole right key

    // Until power goes.
    bool unlocked_ = false;
    bool erase_right_ = false;
};

}  // namespace tarniv::emu
