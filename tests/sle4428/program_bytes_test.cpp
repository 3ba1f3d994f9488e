// SPDX-License-Identifier: MIT
// The SLE4428 kind's programs byte for byte, in the order the card needs
// them, recorded on the line by the virtual reader's link.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/sle4428.h"
#include "link/status.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Sle4428Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;

const Bytes kSend = hex("3A 04 12 50 40");
const Bytes kTrailer = hex("78 01 02");

Bytes command(uint8_t c0, uint8_t c1, uint8_t c2) {
    return program(hex("02 03 73 53 72") + kSend + Bytes{c0} + kSend + Bytes{c1} + kSend + Bytes{c2} + hex("00 01 43") +
                   kTrailer);
}
const Bytes kProcessing = program(hex("00 01 62") + repeat(hex("FD 06 22 50 40 22 50 40"), 4) + kTrailer);
const Bytes kEightBytes = hex("FD 06 50 40 02 50 40 02");
const Bytes kReadChunk = program(hex("00 01 62") + repeat(kEightBytes, 12) + kTrailer);
Bytes read_tail(int r) {
    Bytes steps = hex("00 01 62") + repeat(kEightBytes, r / 8);
    if (r % 8 != 0) steps = steps + Bytes{static_cast<uint8_t>(((4 * (r % 8) - 1) << 3) | 5)} + hex("06 50 40 02 50 40 02");
    return program(steps + kTrailer);
}
Bytes read_pairs(int m) { return program(hex("00 01 62") + repeat(hex("3A 03 50 40 02 01 02 50 40 38 01 02"), m) + kTrailer); }

class Sle4428Programs : public tarniv::test::MemoryCardTest<Sle4428Card> {
protected:
    void present_code() {
        uint8_t code[2] = {0xFF, 0xFF};
        ASSERT_EQ(MEM_verify(handle, 2, code), kSwOk);
    }
};

TEST_F(Sle4428Programs, ByteExactSequences) {
    ASSERT_EQ(read_tail(4), hex("80 FF 00 00 0E 00 01 62 7D 06 50 40 02 50 40 02 78 01 02"));
    ASSERT_EQ(read_pairs(8)[4], 0x66);

    struct Case {
        const char* name;
        bool code_presented;
        std::function<int(int handle)> call;
        int status;
        std::vector<Bytes> programs;
    };
    Bytes buffer(2048);
    const Case cases[] = {
        {"read of the last four bytes", false, [&](int h) { return MEM_read_bin(h, 1020, 4, buffer.data()); }, kSwOk,
         {command(0xCE, 0xFC, 0xFF), read_tail(4)}},
        {"read of 200 bytes", false, [&](int h) { return MEM_read_bin(h, 0, 200, buffer.data()); }, kSwOk,
         {command(0x0E, 0x00, 0xFF), kReadChunk, kReadChunk, read_tail(8)}},
        {"protection pairs at 300", false, [&](int h) { return MEM_read_bin_p(h, 300, 9, buffer.data()); }, kSwOk,
         {command(0x4C, 0x2C, 0xFF), read_pairs(8), read_pairs(1)}},
        {"verify with a wrong code", false,
         [&](int h) {
             uint8_t code[2] = {0x12, 0x34};
             return MEM_verify(h, 2, code);
         },
         kSwAttemptsBase + 7,
         {command(0xCE, 0xFD, 0xFF), read_tail(1), command(0xF2, 0xFD, 0xFE), kProcessing, command(0xCD, 0xFE, 0x12),
          kProcessing, command(0xCD, 0xFF, 0x34), kProcessing, command(0xF3, 0xFD, 0xFF), kProcessing,
          command(0xCE, 0xFD, 0xFF), read_tail(1)}},
        {"write of two bytes", true,
         [&](int h) {
             const uint8_t v[2] = {0x01, 0x02};
             return MEM_write_bin(h, 1000, 2, v);
         },
         kSwOk,
         {command(0xF3, 0xE8, 0x01), kProcessing, command(0xF3, 0xE9, 0x02), kProcessing, command(0xCE, 0xE8, 0xFF),
          read_tail(2)}},
        {"write and protect", true,
         [&](int h) {
             const uint8_t pairs[4] = {0x55, 0, 0x66, 1};
             return MEM_write_bin_p(h, 1010, 2, pairs);
         },
         kSwOk,
         {command(0xF1, 0xF2, 0x55), kProcessing, command(0xCC, 0xF2, 0xFF), read_pairs(1), command(0xF3, 0xF3, 0x66),
          kProcessing, command(0xCC, 0xF3, 0xFF), read_pairs(1)}},
        {"new code", true,
         [&](int h) {
             const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0xAB, 0xCD};
             server.clear_exchanges();
             return MEM_change_pin(h, 2, old_code, new_code);
         },
         kSwOk,
         {command(0xCE, 0xFD, 0xFF), read_tail(1), command(0xF2, 0xFD, 0xFE), kProcessing, command(0xCD, 0xFE, 0xFF),
          kProcessing, command(0xCD, 0xFF, 0xFF), kProcessing, command(0xF3, 0xFD, 0xFF), kProcessing,
          command(0xCE, 0xFD, 0xFF), read_tail(1), command(0xF3, 0xFE, 0xAB), kProcessing, command(0xF3, 0xFF, 0xCD),
          kProcessing, command(0xCE, 0xFE, 0xFF), read_tail(2)}},
    };
    ASSERT_EQ(MEM_SetType(handle, 9), kSwOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session each time: code FF FF, eight attempts.
        firmware.microprogram().remove();
        with_card([](Sle4428Card& card) {
            card.set_memory(0x3FD, 0xFF);
            card.set_memory(0x3FE, 0xFF);
            card.set_memory(0x3FF, 0xFF);
            return 0;
        });
        firmware.microprogram().insert(&card);
        if (c.code_presented) present_code();
        server.clear_exchanges();
        EXPECT_EQ(c.call(handle), c.status);
        const auto exchanges = server.exchanges();
        ASSERT_EQ(exchanges.size(), c.programs.size());
        for (size_t i = 0; i < exchanges.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tarniv::test::text(exchanges[i].command), tarniv::test::text(c.programs[i]));
        }
    }
}

}  // namespace
