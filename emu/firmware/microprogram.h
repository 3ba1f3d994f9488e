// SPDX-License-Identifier: MIT
// The reader's microprogram command, 80 FF 00 00 Lc program: the steps run one
// after the other against the contact lines, and the samples come back packed
// into bytes, the last two of them standing as the status word.
//
// Step: control byte (bits 7-3 repeat - 1, bits 2-0 operations - 1), body
// length, the operation bytes, then the data byte of a step that SENDs.
// Operations: 0n SAMPLE, 1n SEND (repetition i drives bit i of the data byte),
// 22 (changes no line; it only takes its time), 4n LOW, 5n HIGH, 6n RELEASE,
// 7n DRIVE (output again at the level the line last drove), and the WAITs.
//
// Packing: within a step each sample enters the current byte at bit 7 while the
// byte moves one place toward bit 0; a full byte (first sample in bit 0) goes to
// the reply; a step that ends with k samples of an unfinished byte adds it with
// those samples in the top k bits. Every step starts a new byte.
//
// A program is checked whole before any step runs; a bad one is answered with
// one of the statuses below and changes no line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "emu/firmware/contact_lines.h"
#include "emu/link/pty_server.h"

namespace tarniv::emu {

// Virtual durations.
namespace timing {
constexpr VirtualTime kOperation = 1'000;         // every line change, sample and operation 22: 1 us
constexpr VirtualTime kWaitShort = 10'000;        // 81: 10 us
constexpr VirtualTime kWaitLonger = 100'000;      // 88: 100 us
constexpr VirtualTime kWaitC4 = 20'000'000;       // C4: 20 ms
constexpr VirtualTime kWaitC5 = 20'000'000;       // C5: 20 ms
constexpr VirtualTime kWaitE3 = 40'000'000;       // E3: 40 ms
// The least time between two commands: a real link takes longer, so a card
// must not count on more than this between programs.
constexpr VirtualTime kCommandGap = 1'000'000;    // 1 ms
// Card models keep their programming times at or below this, the shortest long WAIT.
constexpr VirtualTime kLongestProgrammingTime = kWaitC4;
// What a serial block around a command or a reply adds (NAD PCB LEN ... LRC).
constexpr size_t kBlockFrameBytes = 4;
// One byte on the serial line at 9600 baud with even parity: 11 bits.
constexpr VirtualTime kByteAt9600 = 11'000'000'000ull / 9600;
}  // namespace timing

// The firmware's own answers to programs it does not run.
constexpr uint16_t kSwProgramLength = 0x6700;      // Lc does not match the bytes that came
constexpr uint16_t kSwProgramMalformed = 0x6A80;   // a step cut short, a SEND without data, unknown operation
constexpr uint16_t kSwProgramReplyTooLong = 0x6A84;  // more than one reply block of samples
constexpr uint16_t kSwProgramParameters = 0x6A86;  // P1 P2 not 00 00

class MicroprogramEngine {
public:
    // Answers one 80 FF command.
    Block run(const Bytes& command);

    // The card slot. A removed card drives nothing: every released line reads high.
    void insert(ContactCard* card);
    void remove();
    bool card_inserted();
    // The reader switches the contacts off and on again: the card in the slot
    // sees its power go (every model forgets what its chip forgets then) and
    // come back with the lines idle. A card whose power was cut short is on
    // the contacts again afterwards, with what the cut left.
    void power_down();

    // Holds the engine while a test looks at the card or the lines from another
    // thread than the one serving the link.
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex_); }
    // The lines themselves (take hold() first when a server thread is running).
    ContactLines& lines() { return lines_; }

    // For the equivalence tests of card models: every program body is passed
    // through `rewrite` before it is checked and run. Empty function: none.
    void set_rewrite(std::function<Bytes(const Bytes&)> rewrite);

    // The time one byte takes on the reader link. Before each program the card
    // sees the line carry the previous program's reply and this program's
    // command, on top of the command gap (9600 baud unless set; 0: the gap alone).
    void set_line_time_per_byte(VirtualTime t);

    // A power cut: the card leaves the contacts `after` into the `program`-th
    // program run from now (1: the next one), wherever the program is then.
    void cut_power(uint32_t program, VirtualTime after);

    // Checks a program body: 0 when it may run (with the number of reply bytes
    // it makes), else the status to answer.
    static uint16_t check(const uint8_t* body, size_t length, size_t* reply_bytes);
    // Runs a checked body on `lines`, appending the packed samples to `reply`.
    static void execute(ContactLines& lines, const uint8_t* body, size_t length, Bytes& reply);

private:
    std::mutex mutex_;
    ContactLines lines_;
    ContactCard* slot_ = nullptr;  // the card in the slot, on the contacts or cut off
    std::function<Bytes(const Bytes&)> rewrite_;
    VirtualTime line_byte_ = timing::kByteAt9600;
    size_t last_reply_bytes_ = 0;  // the reply block of the previous program
    uint32_t cut_in_program_ = 0;  // programs to go until the power cut (0: none)
    VirtualTime cut_after_ = 0;
};

}  // namespace tarniv::emu
