// SPDX-License-Identifier: MIT
// The 416-bit protected card's programs byte for byte, in the order the card
// needs them, recorded on the line by the virtual reader's link (the card
// model answers as the chip would).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/type11.h"
#include "link/status.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Type11Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;
using Programs = std::vector<Bytes>;

const Bytes kTrailer = hex("78 01 02");
const Bytes kHeader = hex("80 FF 00 00 14 04 05 62 40 53 81 43 7A 03 02 50 40 02 03 40 53 43 78 01 02");
const Bytes kKeySetup = hex("80 FF 00 00 0D 07 08 73 74 76 77 43 54 46 47 78 01 02");
const Bytes kTestBit = hex("80 FF 00 00 06 00 01 62 78 01 02");
const Bytes kWriteBit1 = hex("80 FF 00 00 09 00 01 50 B8 01 02 00 01 40");
const Bytes kWriteBit0 = hex("80 FF 00 00 14 07 08 76 56 42 72 50 C5 40 46 01 02 62 50 B8 01 02 00 01 40");
Bytes set_bit(int v) {
    return program(hex("07 08 76 56 72") + Bytes{static_cast<uint8_t>(v ? 0x52 : 0x42)} + hex("50 C5 40 46") + kTrailer);
}
Bytes advance(int n) {
    Bytes steps = repeat(hex("F9 02 50 40"), n / 32);
    if (n % 32 != 0) steps = steps + Bytes{static_cast<uint8_t>(((n % 32 - 1) << 3) | 1), 0x02, 0x50, 0x40};
    return program(steps + kTrailer);
}
Bytes present_code(uint8_t c0, uint8_t c1) {
    return program(hex("00 01 72 3A 04 50 12 40") + Bytes{c0} + hex("3A 04 50 12 40") + Bytes{c1} + hex("01 02 50 40") +
                   kTrailer);
}
Bytes present_key(const Bytes& key) {
    Bytes steps = hex("00 01 72");
    for (uint8_t kb : key) steps = steps + hex("3B 05 50 12 81 40") + Bytes{kb};
    return program(steps + hex("02 03 50 81 40") + kTrailer);
}
Bytes read_bytes(int n) {
    Bytes steps = hex("00 01 62") + repeat(hex("FD 06 02 50 40 02 50 40"), n / 8);
    if (n % 8 != 0) steps = steps + Bytes{static_cast<uint8_t>(((4 * (n % 8) - 1) << 3) | 5)} + hex("06 02 50 40 02 50 40");
    return program(steps + kTrailer);
}
Bytes read_bits(int n) { return program(hex("00 01 62") + repeat(hex("38 01 02 01 02 50 40"), n) + kTrailer); }

Programs operator+(Programs a, const Programs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Programs times(const Programs& p, int n) {
    Programs out;
    for (int i = 0; i < n; ++i) out = out + p;
    return out;
}
// The attempt counter counted: four times test and move on.
const Programs kCountAttempts = Programs{kHeader, advance(80)} + times({kTestBit, advance(1)}, 4);
// One byte written from where the card stands: its zeros programmed, every bit moved over.
Programs byte_written(uint8_t v) {
    Programs out;
    for (int b = 0; b < 8; ++b) {
        if (((v >> b) & 1) == 0) out.push_back(set_bit(0));
        out.push_back(advance(1));
    }
    return out;
}
// The byte that holds bit `a` erased and read back.
Programs byte_erased(int a) { return {kHeader, advance(a), set_bit(1), kHeader, advance(a), read_bytes(1)}; }

class Type11Programs : public tarniv::test::MemoryCardTest<Type11Card> {};

TEST_F(Type11Programs, ByteExactSequences) {
    // Two programs exactly as the card description spells them.
    ASSERT_EQ(advance(24), hex("80 FF 00 00 07 B9 02 50 40 78 01 02"));
    ASSERT_EQ(read_bytes(11), hex("80 FF 00 00 16 00 01 62 FD 06 02 50 40 02 50 40 5D 06 02 50 40 02 50 40 78 01 02"));

    struct Case {
        const char* name;
        std::function<void(Type11Card&)> prepare;
        std::function<int(int handle)> call;
        int status;
        Programs programs;
    };
    Bytes buffer(600);
    const auto open_card = [](int h) {
        uint8_t code[2] = {0xFF, 0xFF};
        EXPECT_EQ(MEM_verify(h, 2, code), kSwOk);
    };
    const Case cases[] = {
        {"read of 11 bytes at 3", nullptr, [&](int h) { return MEM_read_bin(h, 3, 11, buffer.data()); }, kSwOk,
         {kHeader, advance(24), read_bytes(11)}},
        {"read of the whole card", nullptr, [&](int h) { return MEM_read_bin(h, 0, 52, buffer.data()); }, kSwOk,
         {kHeader, read_bytes(52)}},
        {"bit read across a group of eight", nullptr, [&](int h) { return MEM_read_bit(h, 410, 6, buffer.data()); },
         kSwOk, {kHeader, advance(410), read_bits(6)}},
        {"bit read of 11 bits", nullptr, [&](int h) { return MEM_read_bit(h, 0, 11, buffer.data()); }, kSwOk,
         {kHeader, read_bits(8), read_bits(3)}},
        {"erase at bit 0: no advance, the header byte does not erase", nullptr,
         [&](int h) { return MEM_erase_bit(h, 0); }, kSwWriteFailed, {kHeader, set_bit(1), kHeader, read_bytes(1)}},
        {"right code on a full counter", nullptr,
         [&](int h) {
             uint8_t code[2] = {0xFF, 0xFF};
             return MEM_verify(h, 2, code);
         },
         kSwOk,
         Programs{kHeader, advance(63), present_code(0xFF, 0xFF), kTestBit, set_bit(0), set_bit(1)} + kCountAttempts},
        {"code with two attempts spent", [](Type11Card& c) { c.set_attempts(0x0C); },
         [&](int h) {
             uint8_t code[2] = {0x12, 0x34};
             return MEM_verify(h, 2, code);
         },
         kSwAttemptsBase + 1,
         Programs{kHeader, advance(63), present_code(0x12, 0x34), kTestBit, advance(1), kTestBit, advance(1), kTestBit,
                  set_bit(0), set_bit(1)} +
             kCountAttempts},
        {"code with no attempt left", [](Type11Card& c) { c.set_attempts(0); },
         [&](int h) {
             uint8_t code[2] = {0xFF, 0xFF};
             return MEM_verify(h, 2, code);
         },
         kSwAttemptsBase + 0, Programs{kHeader, advance(63), present_code(0xFF, 0xFF)} + times({kTestBit, advance(1)}, 4)},
        {"erase key on a full counter", nullptr,
         [&](int h) {
             uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
             return MEM_verify(h, 0x14, key);
         },
         kSwOk,
         Programs{kKeySetup, kHeader, advance(319), present_key(hex("FF FF FF FF")), kTestBit, set_bit(0), kTestBit,
                  set_bit(1)} +
             times({kTestBit, advance(1)}, 64)},
        // With no counter bit left the card stands past its end: nothing is
        // tested or erased there.
        {"erase key with the counter used up",
         [](Type11Card& c) {
             for (int b = 44; b < 52; ++b) c.set_memory(b, 0x00);
         },
         [&](int h) {
             uint8_t key[4] = {1, 2, 3, 4};
             return MEM_verify(h, 0x14, key);
         },
         kSwBlocked,
         Programs{kKeySetup, kHeader, advance(319), present_key(hex("01 02 03 04"))} + times({kTestBit, advance(1)}, 64)},
        {"bit write of 1 then 0",
         [](Type11Card& c) { c.set_memory(12, 0xFF); },
         [&](int h) {
             open_card(h);
             server.clear_exchanges();
             const uint8_t bits[2] = {7, 0};
             return MEM_write_bit(h, 96, 2, bits);
         },
         kSwOk, {kHeader, advance(96), kWriteBit1, kWriteBit0}},
        {"byte write: zeros programmed, every bit moved over, then read back", nullptr,
         [&](int h) {
             open_card(h);
             server.clear_exchanges();
             const uint8_t v = 0xAE;  // bits 0, 4 and 6 are zeros
             return MEM_write_bin(h, 20, 1, &v);
         },
         kSwOk,
         Programs{kHeader, advance(160), set_bit(0), advance(1)} + times({advance(1)}, 3) +
             Programs{set_bit(0), advance(1), advance(1), set_bit(0), advance(1), advance(1), kHeader, advance(160),
                      read_bytes(1)}},
        {"code change: old code verified, both code bytes erased, the new code written and read back", nullptr,
         [&](int h) {
             const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0x12, 0x34};
             return MEM_change_pin(h, 2, old_code, new_code);
         },
         kSwOk,
         Programs{kHeader, advance(63), present_code(0xFF, 0xFF), kTestBit, set_bit(0), set_bit(1)} + kCountAttempts +
             byte_erased(64) + byte_erased(72) + Programs{kHeader, advance(64)} + byte_written(0x12) +
             byte_written(0x34) + Programs{kHeader, advance(64), read_bytes(2)}},
        {"a header not of this card", [](Type11Card& c) { c.set_memory(0, 0xA2), c.set_memory(1, 0x13); },
         [&](int h) { return MEM_read_bit(h, 8, 8, buffer.data()); }, kSwNoAnswer, {kHeader}},
        {"byte write of 300: the whole length judged", nullptr,
         [&](int h) { return MEM_write_bin(h, 0, 300, buffer.data()); }, kSwBadParameter, {}},
        {"byte write of 300 past the card: the length refused before the address", nullptr,
         [&](int h) { return MEM_write_bin(h, 60, 300, buffer.data()); }, kSwBadParameter, {}},
        {"byte write of nothing past the card", nullptr, [&](int h) { return MEM_write_bin(h, 52, 0, buffer.data()); },
         kSwBadParameter, {}},
        {"byte write past the card", nullptr, [&](int h) { return MEM_write_bin(h, 52, 1, buffer.data()); }, kSwBadAddress, {}},
        {"code change of another key code", nullptr,
         [&](int h) { return MEM_change_pin(h, 3, buffer.data(), buffer.data()); }, kSwBadParameter, {}},
        {"verify of another key code", nullptr, [&](int h) { return MEM_verify(h, 0x13, buffer.data()); }, kSwBadParameter, {}},
    };
    ASSERT_EQ(MEM_SetType(handle, 11), kSwOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh card for each case, put into the slot anew.
        firmware.microprogram().remove();
        card = Type11Card();
        if (c.prepare) c.prepare(card);
        firmware.microprogram().insert(&card);
        server.clear_exchanges();
        const int status = c.call(handle);
        EXPECT_EQ(status, c.status);
        const auto exchanges = server.exchanges();
        ASSERT_EQ(exchanges.size(), c.programs.size());
        for (size_t i = 0; i < exchanges.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tarniv::test::text(exchanges[i].command), tarniv::test::text(c.programs[i]));
        }
    }
}

}  // namespace
