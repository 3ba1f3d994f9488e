// SPDX-License-Identifier: MIT
// The reader's own command set: identification, reader settings, card reset,
// microprograms and the waiting command.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarniv::reader {

// Identification: 80 19 00 00 00.
constexpr uint8_t kIdentify[] = {0x80, 0x19, 0x00, 0x00, 0x00};
// The text the serial link returns for a successful identification.
constexpr char kIdentificationText[] = "VELMORANDE SYSTEM CO.,LTD.01-11-27";
constexpr int kIdentificationTextLength = 34;

// Processor-card reset: 00 12 00 00 00.
constexpr uint8_t kCardReset[] = {0x00, 0x12, 0x00, 0x00, 0x00};

// Reader settings: 80 17 P1 P2 n reads n bytes at P1 P2; followed by n bytes it writes them.
constexpr uint8_t kSettingCla = 0x80;
constexpr uint8_t kSettingIns = 0x17;

struct SettingLocation {
    uint8_t p1, p2;
};
constexpr SettingLocation kSettingPresence{0x01, 0x01};    // card present?
constexpr SettingLocation kSettingNadMode{0x02, 0x00};     // bit 0x10 chosen by node address 20/21
constexpr SettingLocation kSettingHeldCount{0x48, 0x00};   // reply bytes the reader still holds
constexpr SettingLocation kSettingHeldBytes{0xD9, 0x80};   // the held reply bytes
constexpr SettingLocation kSettingCommandTail{0xFE, 0x70};  // tail of a long command
constexpr SettingLocation kSettingWaitTime{0x56, 0x00};    // seconds for the waiting command
constexpr SettingLocation kSettingCardInterface{0x52, 0x00};
constexpr SettingLocation kSettingLinesA{0x00, 0x03};
constexpr SettingLocation kSettingLinesB{0x00, 0x02};

// Writes the five header bytes of a setting command into `out` and returns 5.
inline int setting_header(uint8_t* out, SettingLocation at, uint8_t n) {
    out[0] = kSettingCla;
    out[1] = kSettingIns;
    out[2] = at.p1;
    out[3] = at.p2;
    out[4] = n;
    return 5;
}

// A setting write: header and `n` data bytes; `out` holds 5 + n bytes. Returns its length.
inline int setting_write(uint8_t* out, SettingLocation at, const uint8_t* data, uint8_t n) {
    setting_header(out, at, n);
    std::memcpy(out + 5, data, n);
    return 5 + n;
}

// One exchange carries at most 255 command bytes and 255 reply bytes (data and
// SW1 SW2). A card reply longer than 253 data bytes leaves the rest held in the
// reader (read with kSettingHeldCount / kSettingHeldBytes); a command longer
// than 255 bytes has its tail stored first at kSettingCommandTail.
constexpr int kMaxExchangeBytes = 255;
constexpr int kMaxReplyData = 253;
constexpr int kMaxCommandTail = kMaxExchangeBytes - 5;                // 250: header 80 17 FE 70 L
constexpr int kMaxLongCommand = kMaxExchangeBytes + kMaxCommandTail;  // 505

// Wait-time setting prefix (a write of one byte at 56 00) and the waiting command's class/instruction.
constexpr uint8_t kWaitTimePrefix[] = {0x80, 0x17, 0x56, 0x00, 0x01};
constexpr uint8_t kWaitingCla = 0x80;
constexpr uint8_t kWaitingIns = 0xCE;

// Commands with this instruction byte are repeated on the serial link while the reader answers 6F F0.
constexpr uint8_t kRepeatIns = 0x0E;

// Microprogram: 80 FF 00 00 Lc program.
constexpr uint8_t kProgramHeader[] = {0x80, 0xFF, 0x00, 0x00};

// Node addresses.
constexpr uint8_t kNadDefault = 0x12;
constexpr uint8_t kNadAlternate = 0x13;

}  // namespace tarniv::reader
