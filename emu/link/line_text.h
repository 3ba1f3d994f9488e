// SPDX-License-Identifier: MIT
// Exchanges as text for people (the tool's --trace and the virtual reader's
// --log), with every secret masked: code, password and key bytes never reach
// the text.
//
// What a card family holds secret is its descriptor's mask rule
// (src/mem/families/<family>/descriptor.h: a kind and its parameters, the
// commands, addresses and bits below); line_text.cpp implements the kinds,
// and the build fails for a registered family whose kind it does not know.
//
// What is a secret, by the shape of the command:
// - A microprogram (80 FF 00 00 Lc, then steps) is split into its steps by the
//   step grammar: control byte, body length, operation bytes, and the data byte
//   of a step that SENDs. The first SEND data byte of a program is the card
//   command. When it is a compare command (the SLE4442 kind's 33, the SLE4428
//   kind's control 0D in the low six bits) or an update of the SLE4442 kind's
//   security memory (39, which carries code bytes), the data bytes of every
//   SEND step after it are masked: they are the code. So are the data of an
//   SLE4428-kind write to its code bytes (0x3FE and 0x3FF).
// - The AT88SC1608 kind takes its bytes most significant bit first, so its
//   commands show reversed: a password verification (B3, seen as CD) masks
//   the SEND data after it like a compare; a configuration write (B4, 2D) to
//   the secret seed (0x30 to 0x37) or the password sets (0x40 to 0x7F), and
//   an authentication response (after B7, ED), make the SEND data of the next
//   program secret; a configuration read (B5, AD) below the fuse byte makes
//   the replies secret up to the next program that sends a command.
// - The AT88 protected cards' programs that present a code or a key (fuse
//   line driven, then the data line) have every SEND data byte masked, and
//   their "read code and counter" program's reply is secret. Their address
//   counter is followed through every program: a read over a code or key has
//   its reply hidden, and a byte or bit write over one (its bits are the
//   shapes of its steps) is hidden whole, as is any such write under a secret
//   operation: Lc and the steps show as one "**".
// - The 416-bit protected card (type 11) is given its code and erase key by
//   SENDs made while the clock is high: their data bytes are masked wherever
//   they stand. From its header program on, its address counter is followed
//   as the chip moves it: a program that starts or programs on a code or
//   erase-key bit is hidden whole (its steps and their number spell the bits
//   being written) with its reply, and a read that samples such a bit has its
//   reply masked.
// - A program any of whose bytes is masked gets its reply masked too, status
//   bytes included: they are samples of the data line, which carries the
//   masked bits (the status after a masked byte is a sample of it).
// - A processor-card command that carries reference data or an
//   authentication (ISO/IEC 7816-4: VERIFY 20/21, CHANGE REFERENCE DATA 24,
//   DISABLE / ENABLE VERIFICATION REQUIREMENT 26/28, RESET RETRY COUNTER
//   2C/2D, EXTERNAL AUTHENTICATE 82, GENERAL AUTHENTICATE 86/87, INTERNAL
//   AUTHENTICATE 88): its data field is masked, the five header bytes shown.
// - A program whose card command reads the SLE4442 kind's security memory
//   (31) makes the reply data of the programs after it secret, up to the next
//   program that sends a command: they clock out the code bytes. A read of
//   the SLE4428 kind (control 0E or 0C) is followed address by address, and
//   the bytes it clocks out from 0x3FE on (the code) are masked.
// - While a caller marks a secret operation (code verification, code change,
//   authentication), every SEND data byte of every microprogram, the data of
//   every reader setting write, and the data bytes and status of every
//   microprogram reply are masked: those operations read the code back and
//   clock it out in the card's own program shapes, which the rules above do
//   not all know.
// Masked bytes show as "**", so lengths and structure stay visible.
#pragma once

#include <cstdint>
#include <string>

namespace tarniv::emu {

struct LineMask {
    bool secret_operation = false;  // the caller's mark, see above
    // Kept by command_text from one exchange to the next:
    bool secret_replies = false;   // reply data of the programs to come (SLE4442 security read)
    bool secret_status = false;    // the reply to the command just shown, status included
    bool secret_sends_next = false;  // SEND data of the next program (an authentication response, a secret)
    bool reader_reply = false;       // the command just shown is the reader's own (a setting): its reply is not the card's
    // One counter per masking kind that follows a card from one exchange to the
    // next (the kinds are the descriptors', mem/families/family_descriptor.h):
    // kAddressedCode (the SLE4428 kind): the card byte the next reply sample starts at
    int read_address = -1;
    int read_stride = 1;           // reply bytes per card byte (2: each with its protection bit)
    // kFuseLineCounter (the AT88 protected cards): the address counter as their
    // programs move it (-1: not known yet), and their reset line.
    long fuse_line_bit = -1;
    bool fuse_line_reset_high = false;
    // kPulsedCounter (the 416-bit protected card): the address counter, from
    // its header program on (-1: not followed).
    long pulsed_bit = -1;
};

// The processor-card instructions whose data field is reference data (a PIN,
// a code) or an authentication value.
bool carries_reference_data(uint8_t ins);

// "80 FF 00 00 21 | 04 05 72 50 52 42 40 | 3A 04 12 50 40 33 | ..."
// Updates `mask` for the reply that follows.
std::string command_text(const uint8_t* command, size_t length, LineMask& mask);
// Reply data (without the status bytes) as hex, masked where the rules above
// say; this form also follows an SLE4428-kind read through the reply.
std::string reply_text(const uint8_t* reply, size_t length, LineMask& mask);
std::string reply_text(const uint8_t* reply, size_t length, const LineMask& mask);
// The status word "0x9000", or "0x****" when it is a sample of secret bits.
std::string status_text(int sw, const LineMask& mask);

// The indices of `command` that are secret under `mask` (for tests and for
// callers that print the bytes their own way).
bool is_secret_byte(const uint8_t* command, size_t length, size_t index, const LineMask& mask);

}  // namespace tarniv::emu
