// SPDX-License-Identifier: MIT
// A serial DataFlash chip on the contacts: 2048 pages of 264 bytes of main
// memory (540,672 bytes), one 264-byte SRAM buffer (buffer 1) and a status
// register.
//
// What the chip does, as its contacts show it (chip select CS on line 5,
// active low; serial clock SCK on line 2; data in SI on line 6; data out SO
// on line 7; RESET on line 3, active low):
// - CS falling begins a command, CS rising ends it. The level of SCK when CS
//   falls picks the clock polarity: inactive high or inactive low.
// - Bits are taken from SI on rising SCK edges, most significant first: an
//   opcode byte, then 24 address bits (4 reserved, 11 page bits, 9 byte bits).
// - Output goes out on SO on falling SCK edges, most significant bit first,
//   starting with the clock cycle after the last input bit: with an inactive
//   high clock the falling edge right after that bit's rising edge, with an
//   inactive low clock the falling edge of the next pulse. SO is let go
//   (high through the pull-up) otherwise.
// - 0x57 status register read: 1 ready flag (bit 7), 0 (compare), density
//   0111 (bits 5 to 2), 00; sent over and over while CS stays low. It is
//   the one command the chip takes while busy.
// - 0x52 main memory page read: after the address and 32 don't-care bits the
//   page's bytes from the byte address on, wrapping round inside the page.
// - 0x53 main memory page to buffer 1 transfer: on CS rising, the page goes
//   into buffer 1 (busy for the transfer time).
// - 0x82 main memory page program through buffer 1: the bytes after the
//   address go into buffer 1 from the byte address on (wrapping inside the
//   buffer); on CS rising the page is erased and programmed from buffer 1
//   (busy for the erase and program time; the page holds the new bytes only
//   when that is over).
// - Any other command, and any but the status read while busy, is ignored.
// - RESET low ends whatever is under way; a page program cut short leaves
//   the page erased, as does losing power in the middle of one. Buffer 1 is
//   lost with the power.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class DataFlashCard : public ContactCard {
public:
    static constexpr const char* kTypeName = "dataflash";
    static constexpr int kPages = 2048;
    static constexpr int kPageBytes = 264;
    static constexpr int kBytes = kPages * kPageBytes;
    static constexpr uint8_t kStatusReady = 0x9C;  // ready, density 0111
    // The datasheet's longest times.
    static constexpr VirtualTime kTransferTime = 250'000;      // page to buffer: 250 us
    static constexpr VirtualTime kProgramTime = 20'000'000;    // page erase and program: 20 ms

    // A blank chip (every byte FF).
    DataFlashCard();
    // From an image of type "dataflash": block "memory" of 540,672 bytes, or
    // of the number of bytes that field "erased_from" gives (the rest of the
    // chip erased, FF); optional field "program_time_us" (a slower chip).
    explicit DataFlashCard(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::vector<uint8_t>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[static_cast<size_t>(address)] = value; }
    void set_program_time(VirtualTime t) { program_time_ = t; }
    // Whether the chip is busy at `now` (its ready flag low).
    bool busy_at(VirtualTime now) const { return now < busy_until_; }
    int page_programs() const { return programs_; }
    std::string dump() const { return format_card_image(to_image()); }

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    void settle(VirtualTime now);
    void end_command(VirtualTime now);
    void abort_program();
    bool output_bit(uint8_t* bit) const;

    std::vector<uint8_t> memory_;
    std::array<uint8_t, kPageBytes> buffer1_{};
    VirtualTime program_time_ = kProgramTime;
    int programs_ = 0;

    // The operation under way after a command: none, a transfer or a program
    // of `busy_page_`, until `busy_until_`.
    enum class Work { kNone, kTransfer, kProgram };
    Work work_ = Work::kNone;
    int busy_page_ = 0;
    VirtualTime busy_until_ = 0;

    // Contacts and the command in progress.
    bool selected_ = false, sck_ = false, si_ = false, reset_low_ = false;
    bool clock_idle_high_ = false;
    bool ignoring_ = false;  // this command is not taken (busy, or unknown)
    uint64_t rising_ = 0;    // rising SCK edges since CS fell
    uint32_t input_ = 0;     // the first 32 bits: opcode and address
    uint8_t opcode_ = 0;     // the first 8
    uint8_t data_shift_ = 0;
    int buffer_address_ = 0;
    int64_t out_index_ = -1;  // output bit being sent (-1: SO let go)
};

}  // namespace tarniv::emu
