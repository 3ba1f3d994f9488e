// SPDX-License-Identifier: MIT
// An SLE4428 kind memory card on the contacts: 1024 bytes, each with a
// protection bit; byte 0x3FD is the error counter (eight attempt bits) and
// bytes 0x3FE and 0x3FF the 2-byte code that guards every write.
//
// What the chip does, as its contacts show it (clock line 0, data line 2,
// reset line 3):
// - A rising reset line begins command entry (and breaks off anything the chip
//   was doing). Each rising clock edge takes one bit of the data line: control
//   bits S0-S5, address bits A9 A8, then A7-A0, then the data byte, each byte
//   least significant bit first. The falling reset line ends the entry: with
//   exactly 24 bits the chip runs the command; after another number of clock
//   pulses it answers to reset (bytes 0 to 3, the first bit at once and the
//   next on each falling clock edge).
// - Reads: from the address to the end of memory, each falling clock edge
//   brings the next bit; with protection bits every byte is followed by a
//   ninth bit, 0 when the byte is protected.
// - Writes and comparisons: processing mode, the data line held low, completed
//   on the falling clock edge that makes the count (erase and write 203, write
//   without erase 103, comparison 2); a reset before abandons the operation.
// - Until the code has been compared correctly the chip writes nothing but
//   attempt bits of the error counter (write without erase) and shows the code
//   bytes as 00. Comparisons count only after an attempt bit has been cleared;
//   both bytes right unlock the chip until power goes (or the next attempt is
//   spent), and only then can the
//   counter be erased. A counter of 0 refuses comparison for good. A protected
//   byte refuses every write.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class Sle4428Card : public ContactCard {
public:
    static constexpr const char* kTypeName = "sle4428";
    static constexpr int kMemoryBytes = 1024;
    static constexpr int kCounterAddress = 0x3FD;
    static constexpr int kCodeAddress = 0x3FE;
    static constexpr int kEraseAndWritePulses = 203;
    static constexpr int kWritePulses = 103;
    static constexpr int kComparePulses = 2;

    // Fresh from the factory: answer to reset 92 23 10 91 in bytes 0 to 3
    // (protected), the rest erased (FF), eight attempts, code FF FF.
    Sle4428Card();
    // From an image of type "sle4428"; throws ImageError when it does not fit.
    explicit Sle4428Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::array<uint8_t, kMemoryBytes>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[address] = value; }
    bool is_protected(int address) const { return !((protection_[address / 8] >> (address % 8)) & 1); }
    void set_protected(int address) { protection_[address / 8] &= static_cast<uint8_t>(~(1u << (address % 8))); }
    uint8_t counter() const { return memory_[kCounterAddress]; }
    bool unlocked() const { return unlocked_; }
    std::string dump() const;

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    enum class Mode { kIdle, kEntry, kOutgoing, kProcessing };
    enum class Work { kNone, kWrite, kCompare };

    void power_up(uint8_t levels);
    void abandon();
    void execute(uint8_t control, int address, uint8_t data);
    bool current_bit() const;
    uint8_t shown(int address) const;

    std::array<uint8_t, kMemoryBytes> memory_{};
    std::array<uint8_t, kMemoryBytes / 8> protection_{};  // bit set: the byte may change

    bool unlocked_ = false;
    bool attempt_spent_ = false;
    uint8_t compared_ = 0, compared_wrong_ = 0;

    bool clock_ = false, data_ = false, reset_ = false;
    Mode mode_ = Mode::kIdle;
    uint32_t shift_ = 0;
    int bits_ = 0;
    // Outgoing data: from `out_address_`, `out_bits_per_byte_` (8, or 9 with the
    // protection bit) a byte, up to `out_end_`; `out_bit_` counts bits sent (-1: none yet).
    int out_address_ = 0, out_end_ = 0, out_bits_per_byte_ = 8, out_bit_ = -1;
    Work work_ = Work::kNone;
    int work_address_ = 0;
    uint8_t work_value_ = 0;
    bool work_protect_ = false;
    int work_needed_ = 0, work_done_ = 0;
};

}  // namespace tarniv::emu
