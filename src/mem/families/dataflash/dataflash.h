// SPDX-License-Identifier: MIT
// Serial DataFlash cards (type 20): 2048 pages of 264 bytes (540,672 bytes),
// addressed linearly as page * 264 + offset. Reads come straight from main
// memory, up to 88 bytes an exchange; a write copies the page into the chip's
// buffer 1, puts the new bytes into the buffer and reprograms the page from
// it, so the rest of the page stays as it was.
//
// Every procedure takes the record of an open handle and returns a status
// word. Address and length are judged as unsigned numbers before anything is
// sent (after the status register, which every read and write checks first).
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/dataflash/descriptor.h"

namespace tarniv::mem {

namespace dataflash {
constexpr int kLastPage = 0x7FF;
constexpr int kLastOffset = 0x107;
constexpr uint8_t kDensityMask = 0x38;  // status bits 5 to 3
constexpr uint8_t kDensity = 0x18;      // 011: this chip
constexpr uint8_t kReady = 0x80;        // status bit 7: no transfer or program under way
// Status reads a busy chip is given before the call gives up: a page program
// takes 20 ms at most, a status exchange a few milliseconds over USB.
constexpr int kReadyPolls = 512;

// MEM_read_bin / MEM_write_bin.
int read(ReaderHandle* record, int address, int length, uint8_t* buffer);
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_Reset, and detection's probe for type 20: the first four bytes of page 0
// stand as the answer; 0x9000 only when the status register shows this chip.
int reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);

// The internal steps, for the procedures above and their tests.
int read_status(ReaderHandle* record, uint8_t* status);
// 0x9000 once the status register shows the chip ready (`status` the last one read).
int wait_ready(ReaderHandle* record, uint8_t status);
int read_page(ReaderHandle* record, int page, int offset, int count, uint8_t* buffer);
int write_page(ReaderHandle* record, int page, int offset, int count, const uint8_t* data);
int page_command(ReaderHandle* record, int page, uint8_t opcode);

}  // namespace dataflash

}  // namespace tarniv::mem
