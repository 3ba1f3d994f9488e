// SPDX-License-Identifier: MIT
// The 128-bit cards' programs byte for byte, in the order the card needs
// them, recorded on the line by the virtual reader's link (the card model
// answers as the chip would).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/type12.h"
#include "link/status.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::Type12Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;
using Programs = std::vector<Bytes>;

const Bytes kTrailer = hex("78 01 02");
const Bytes kReset = hex("80 FF 00 00 0C 06 07 62 40 53 50 88 40 43 78 01 02");
const Bytes kWrite1 = hex("80 FF 00 00 0D 01 02 62 50 38 01 02 00 01 40 78 01 02");
const Bytes kWrite0 = hex("80 FF 00 00 16 06 07 73 53 81 43 50 C5 40 01 02 62 50 38 01 02 00 01 40 78 01 02");
const Bytes kErase = hex("80 FF 00 00 17 06 07 73 53 81 43 50 C5 40 38 01 02 05 06 53 81 43 50 C5 40 78 01 02");
Bytes position(int n) {
    Bytes steps = hex("05 06 40 53 50 88 40 43") + repeat(hex("F9 02 50 40"), n / 32);
    if (n % 32 != 0) steps = steps + Bytes{static_cast<uint8_t>(((n % 32 - 1) << 3) | 1), 0x02, 0x50, 0x40};
    return program(steps + kTrailer);
}
Bytes read(int n) {
    Bytes steps = repeat(hex("FA 03 50 02 40"), n / 32);
    if (n % 32 != 0) steps = steps + Bytes{static_cast<uint8_t>(((n % 32 - 1) << 3) | 2), 0x03, 0x50, 0x02, 0x40};
    return program(steps + kTrailer);
}

class Type12Programs : public tarniv::test::MemoryCardTest<Type12Card> {};

TEST_F(Type12Programs, ByteExactSequences) {
    ASSERT_EQ(position(5), hex("80 FF 00 00 0F 05 06 40 53 50 88 40 43 21 02 50 40 78 01 02"));
    ASSERT_EQ(read(11), hex("80 FF 00 00 08 52 03 50 02 40 78 01 02"));

    struct Case {
        const char* name;
        std::function<void(Type12Card&)> prepare;
        std::function<int(int handle)> call;
        int status;
        Bytes out;  // the caller's buffer afterwards, where it matters
        Programs programs;
    };
    Bytes buffer(600);
    const Case cases[] = {
        // Bits 5 to 15 are 1 0 0 0 1 1 0 1 1 0 1: the reply is B1 A0, its
        // last byte holding its three bits at the top.
        {"11 bits at 5",
         [](Type12Card& c) {
             c.set_memory(0, 0x28);
             c.set_memory(1, 0xB6);
         },
         [&](int h) { return MEM_read_bit(h, 5, 11, buffer.data()); }, kSwOk,
         Bytes{1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1}, {kReset, position(5), read(11)}},
        {"3 bytes at 2",
         [](Type12Card& c) {
             c.set_memory(2, 0x01);
             c.set_memory(3, 0x80);
             c.set_memory(4, 0xA5);
         },
         [&](int h) { return MEM_read_bin(h, 2, 3, buffer.data()); }, kSwOk, Bytes{0x01, 0x80, 0xA5},
         {kReset, position(16), read(24)}},
        {"the whole card", nullptr, [&](int h) { return MEM_read_bin(h, 0, 16, buffer.data()); }, kSwOk, {},
         {kReset, read(128)}},
        {"bits written from 20: only bit 0 of each byte counts", nullptr,
         [&](int h) {
             const uint8_t bits[3] = {3, 2, 1};
             return MEM_write_bit(h, 20, 3, bits);
         },
         kSwOk, {}, {kReset, position(20), kWrite1, kWrite0, kWrite1}},
        {"erase at 21", [](Type12Card& c) { c.set_memory(3, 0x00); }, [&](int h) { return MEM_erase_bit(h, 21); },
         kSwOk, {}, {position(21), kErase, kReset, position(24), read(8)}},
        // Bit 0 is positioned by a reset: wherever the card stood, it is on bit 0.
        {"erase at 0: the card reset first", nullptr, [&](int h) { return MEM_erase_bit(h, 0); }, kSwWriteFailed, {},
         {kReset, kErase, kReset, position(8), read(8)}},
        {"erase in the last byte", nullptr, [&](int h) { return MEM_erase_bit(h, 120); }, kSwBadAddress, {}, {}},
        {"erase at a negative address", nullptr, [&](int h) { return MEM_erase_bit(h, -8); }, kSwBadAddress, {}, {}},
        {"bit read at 261: the whole address judged", nullptr,
         [&](int h) { return MEM_read_bit(h, 261, 1, buffer.data()); }, kSwBadAddress, {}, {}},
        {"bit read at a negative address", nullptr, [&](int h) { return MEM_read_bit(h, -251, 1, buffer.data()); },
         kSwBadAddress, {}, {}},
        {"bit write at 128", nullptr, [&](int h) { return MEM_write_bit(h, 128, 1, buffer.data()); }, TARNIV_SW_NOT_ADDRESSED, {}, {}},
        {"bit write at -1", nullptr, [&](int h) { return MEM_write_bit(h, -1, 2, buffer.data()); }, TARNIV_SW_NOT_ADDRESSED, {}, {}},
        {"bit write of -1 bits", nullptr, [&](int h) { return MEM_write_bit(h, 0, -1, buffer.data()); }, kSwBadParameter, {},
         {}},
        {"byte read at -1", nullptr, [&](int h) { return MEM_read_bin(h, -1, 2, buffer.data()); }, kSwBadAddress, {}, {}},
        {"byte read of -1 bytes", nullptr, [&](int h) { return MEM_read_bin(h, 4, -1, buffer.data()); }, kSwBadParameter, {},
         {}},
        {"byte write", nullptr, [&](int h) { return MEM_write_bin(h, 0, 1, buffer.data()); }, kSwNoAnswer, {}, {}},
        {"verify", nullptr, [&](int h) { return MEM_verify(h, 2, buffer.data()); }, kSwNoAnswer, {}, {}},
        {"code change", nullptr, [&](int h) { return MEM_change_pin(h, 2, buffer.data(), buffer.data()); }, kSwNoAnswer, {},
         {}},
    };
    ASSERT_EQ(MEM_SetType(handle, 12), kSwOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware.microprogram().remove();
        card = Type12Card();
        if (c.prepare) c.prepare(card);
        firmware.microprogram().insert(&card);
        // The card somewhere else than bit 0, as a read leaves it.
        MEM_read_bin(handle, 0, 4, buffer.data());
        server.clear_exchanges();
        const int status = c.call(handle);
        EXPECT_EQ(status, c.status);
        if (!c.out.empty()) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.out.size()), c.out);
        }
        const auto exchanges = server.exchanges();
        ASSERT_EQ(exchanges.size(), c.programs.size());
        for (size_t i = 0; i < exchanges.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tarniv::test::text(exchanges[i].command), tarniv::test::text(c.programs[i]));
        }
    }
}

}  // namespace
