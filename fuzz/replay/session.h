// SPDX-License-Identifier: MIT
// One memory-card session of the replay target mem_families, shared by the
// target and the seed recorder so that a recorded session and its replay make
// the same calls: the operations the routing table serves, one cell per type
// code and operation in a fixed order; the input's head; and the calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mem/frame/frame.h"
#include "tarniv.h"

namespace tarniv::replay {

enum Op { kReadBin, kWriteBin, kReadBinP, kWriteBinP, kReadBit, kWriteBit, kEraseBit, kVerify, kChangePin, kOps };

inline const char* op_name(int op) {
    static const char* const names[kOps] = {"read_bin",  "write_bin", "read_bin_p", "write_bin_p", "read_bit",
                                            "write_bit", "erase_bit", "verify",     "change_pin"};
    return op >= 0 && op < kOps ? names[op] : "?";
}

inline bool served(const mem::Route& r, int op, uint8_t type) {
    switch (op) {
        case kReadBin: return r.read_bin != nullptr;
        case kWriteBin: return r.write_bin != nullptr;
        case kReadBinP: return r.read_bin_p != nullptr;
        case kWriteBinP: return r.write_bin_p != nullptr;
        case kReadBit: return r.read_bit != nullptr;
        case kWriteBit: return r.write_bit != nullptr;
        case kEraseBit: return r.erase_bit != nullptr;
        case kVerify:
            for (int k = 0; k < 256; ++k)
                if (mem::verify_key(type, static_cast<uint8_t>(k)) != nullptr) return true;
            return false;
        case kChangePin: return r.change_pin != nullptr && r.pin_key >= 0;
    }
    return false;
}

struct Cell {
    uint8_t type;
    int op;
};

inline const std::vector<Cell>& cells() {
    static const std::vector<Cell> all = [] {
        std::vector<Cell> v;
        for (int t = 0; t < 256; ++t)
            for (int op = 0; op < kOps; ++op)
                if (served(mem::route(static_cast<uint8_t>(t)), op, static_cast<uint8_t>(t)))
                    v.push_back({static_cast<uint8_t>(t), op});
        return v;
    }();
    return all;
}

// The codes every run presents: the sample cards' security codes (12 34 56,
// and 12 34 on the two-byte kinds) begin it, so a recorded session can pass.
inline constexpr uint8_t kCode[16] = {0x12, 0x34, 0x56, 0x31, 0x31, 0x31, 0x31, 0x31,
                                      0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31};
inline constexpr uint8_t kNewCode[16] = {0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
                                         0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32};
// What the writes write, one byte (or value and flag pair) after another.
inline constexpr uint8_t kWriteFill = 0x3C;

// The input's head: the cell, the call's arguments, the link, and where the
// busy answer goes; the reader's replies follow it.
//   [cell] [address: 2, big-endian] [length: 2] [key code] [flags] [busy]
// flags bit 0: the key device (USB) link instead of serial; bit 1: present
// the code of `key code` first (MEM_verify), so a write can pass; bit 2:
// MEM_Reset before anything (a DataFlash leaves its reset then). busy: 0
// none, k: the reply to the call's k-th write is 6F F0 (replay.h).
inline constexpr size_t kHeadBytes = 8;
inline constexpr uint8_t kFlagUsb = 1;
inline constexpr uint8_t kFlagVerifyFirst = 2;
inline constexpr uint8_t kFlagResetFirst = 4;

struct Head {
    Cell cell;
    int address;
    int length;
    uint8_t key_code;
    uint8_t flags;
    uint8_t busy;
};

// Reads the head of an input of at least kHeadBytes bytes.
inline Head read_head(const uint8_t* p) {
    Head h;
    h.cell = cells()[p[0] % cells().size()];
    // Addresses and lengths near the families' bounds, negative ones included.
    h.address = static_cast<int16_t>(p[1] << 8 | p[2]);
    h.length = std::clamp(static_cast<int>(static_cast<int16_t>(p[3] << 8 | p[4])), -8, 1100);
    h.key_code = p[5];
    h.flags = p[6];
    h.busy = p[7];
    return h;
}

// The call's buffers: the output room asked for (bytes the families must
// write only within), the input they must leave alone, the codes.
struct Buffers {
    uint8_t* out;
    uint8_t* in;
    uint8_t* code;      // 16 bytes, kCode on entry
    uint8_t* old_code;  // 16 bytes, kCode
    uint8_t* new_code;  // 16 bytes, kNewCode
};

// Bytes of output room and of input a head's call needs.
inline size_t out_room(const Head& h) {
    const size_t room = h.length > 0 ? static_cast<size_t>(h.length) : 0;
    // The protected reads give two bytes per byte: the data, then its protection flag.
    return h.cell.op == kReadBinP ? 2 * room : room;
}
// Some writes take two bytes per byte written (value and flag pairs).
inline size_t in_room(const Head& h) { return 2 * static_cast<size_t>(h.length > 0 ? h.length : 0) + 16; }

// The head's calls on an open handle of its type: MEM_Reset and MEM_verify
// first when the flags ask, then the operation. `before()` runs ahead of each
// call and `after(status)` after it.
template <class Before, class After>
int run_calls(int handle, const Head& h, const Buffers& b, Before before, After after) {
    if (h.flags & kFlagResetFirst) {
        uint8_t length = 0, answer[256];
        before();
        after(MEM_Reset(handle, &length, answer));
    }
    if (h.flags & kFlagVerifyFirst) {
        before();
        after(MEM_verify(handle, h.key_code, b.code));
    }
    before();
    int status = 0;
    switch (h.cell.op) {
        case kReadBin: status = MEM_read_bin(handle, h.address, h.length, b.out); break;
        case kWriteBin: status = MEM_write_bin(handle, h.address, h.length, b.in); break;
        case kReadBinP: status = MEM_read_bin_p(handle, h.address, h.length, b.out); break;
        case kWriteBinP: status = MEM_write_bin_p(handle, h.address, h.length, b.in); break;
        case kReadBit: status = MEM_read_bit(handle, h.address, h.length, b.out); break;
        case kWriteBit: status = MEM_write_bit(handle, h.address, h.length, b.in); break;
        case kEraseBit: status = MEM_erase_bit(handle, h.address); break;
        case kVerify: status = MEM_verify(handle, h.key_code, b.code); break;
        case kChangePin: status = MEM_change_pin(handle, h.key_code, b.old_code, b.new_code); break;
    }
    after(status);
    return status;
}

}  // namespace tarniv::replay
