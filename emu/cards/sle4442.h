// SPDX-License-Identifier: MIT
// An SLE4442 kind memory card on the contacts: 256-byte main memory, 32
// protection bits for bytes 0 to 31, and the security memory (error counter of
// three attempt bits and a 3-byte code) that guards every update.
//
// What the chip does, as its contacts show it (clock line 0, data line 2,
// reset line 3):
// - Reset high with a clock pulse, then reset low: answer to reset. The first
//   bit of main memory bytes 0 to 3 is on the data line at once; each falling
//   clock edge brings the next; after 32 bits the chip lets the line go.
// - Start condition (data falls while the clock is high) begins a command;
//   each rising clock edge takes one bit (least significant first of each of
//   the three bytes); the stop condition (data rises while the clock is high)
//   ends it. Bits beyond the 24th are ignored, fewer than 24 void the command.
// - Read commands put the chip in outgoing data mode: every falling clock edge
//   brings the next bit out, and the edge after the last bit ends the mode.
//   While sending the chip ignores the data line.
// - Update, protect and compare commands put it in processing mode: it holds
//   the data line low from the first falling clock edge and completes the
//   operation on the edge that makes its count (erase and write 255, erase
//   only or write only 124, compare 2). A reset before that abandons it.
// - Until the code has been compared correctly the chip refuses every update
//   and protection (it stays idle after the stop condition, the data line
//   high) except clearing attempt bits of the error counter, and shows the
//   code bytes as 00. A comparison counts only after an attempt bit has been
//   cleared; all three code bytes right unlock the chip until power goes, and
//   only then may the counter be erased. Spending an attempt withdraws access
//   until the comparisons that follow succeed. A counter of 0 refuses comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class Sle4442Card : public ContactCard {
public:
    static constexpr const char* kTypeName = "sle4442";
    static constexpr int kMainBytes = 256;
    static constexpr int kProtectedBytes = 32;
    // Processing clock edges the chip needs.
    static constexpr int kEraseAndWritePulses = 255;
    static constexpr int kWriteOrErasePulses = 124;
    static constexpr int kComparePulses = 2;

    // A card as it leaves the factory: answer to reset A2 13 10 91 in bytes 0
    // to 3 (protected), the rest erased (FF), three attempts, code FF FF FF.
    Sle4442Card();
    // From an image of type "sle4442"; throws ImageError when it does not fit.
    explicit Sle4442Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::array<uint8_t, kMainBytes>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[address] = value; }
    bool is_protected(int address) const { return address < kProtectedBytes && !((protection_ >> address) & 1); }
    void set_protected(int address) { protection_ &= ~(uint32_t{1} << address); }
    uint8_t counter() const { return counter_; }
    void set_counter(uint8_t counter) { counter_ = counter & 0x07; }
    const std::array<uint8_t, 3>& code() const { return code_; }
    void set_code(const std::array<uint8_t, 3>& code) { code_ = code; }
    bool unlocked() const { return unlocked_; }
    // Everything the card keeps, as text (memory, protection, counter, code).
    std::string dump() const;

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    enum class Mode { kIdle, kCommand, kOutgoing, kProcessing };
    enum class Work { kNone, kUpdateMain, kUpdateSecurity, kProtect, kCompare };

    void power_up(uint8_t levels);
    void abandon();
    void execute(uint8_t command, uint8_t address, uint8_t data);
    void send_out(std::vector<uint8_t> bytes, bool first_bit_now);
    void process(Work work, uint8_t address, uint8_t data, int pulses);
    void complete();
    static int pulses_for(uint8_t old_value, uint8_t new_value);

    // Contents.
    std::array<uint8_t, kMainBytes> memory_{};
    uint32_t protection_ = 0xFFFFFFFF;  // bit n set: byte n may still change
    uint8_t counter_ = 0x07;
    std::array<uint8_t, 3> code_{};

    // Security state (lost with power).
    bool unlocked_ = false;
    bool attempt_spent_ = false;  // an attempt bit was cleared: comparisons count
    uint8_t compared_ = 0, compared_wrong_ = 0;

    // Contacts and the chip's mode.
    bool clock_ = false, data_ = false, reset_ = false;
    bool reset_clocked_ = false;
    Mode mode_ = Mode::kIdle;
    uint32_t shift_ = 0;
    int bits_ = 0;
    std::vector<uint8_t> outgoing_;
    int out_bit_ = -1;  // the bit on the data line; -1 before the first falling edge
    Work work_ = Work::kNone;
    uint8_t work_address_ = 0, work_data_ = 0;
    int work_needed_ = 0, work_done_ = 0;
};

}  // namespace tarniv::emu
