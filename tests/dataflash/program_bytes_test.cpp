// SPDX-License-Identifier: MIT
// The serial DataFlash card's programs byte for byte, in the order the chip
// needs them, recorded on the line while the card model answers; the
// expected bytes are spelt out as the card description gives them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "emu/cards/dataflash.h"
#include "link/handle.h"
#include "link/status.h"
#include "mem/families/dataflash/dataflash.h"
#include "support/hex_bytes.h"
#include "support/hooked_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData;

namespace {

using tarniv::emu::DataFlashCard;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;

uint8_t rev(uint8_t x) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (x & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}
Bytes s(uint8_t x) { return hex("3A 04 16 52 42") + Bytes{x}; }
Bytes address(int page, int offset) {
    return s(rev(static_cast<uint8_t>((page >> 7) & 0x0F))) +
           s(rev(static_cast<uint8_t>(((page << 1) | (offset >> 8)) & 0xFF))) + s(rev(static_cast<uint8_t>(offset)));
}

const Bytes kRst20 = hex(
    "80 FF 00 00 34 03 04 72 73 75 76 04 05 45 43 55 53 45 3A 04 16 52 42 4A 3A 04 16 52 42 00 3A 04 16 52 42 00 3A "
    "04 16 52 42 00 F9 02 52 42 FA 03 52 42 07 00 01 55 78 01 07");
const Bytes kSt20 = hex("80 FF 00 00 16 02 03 52 45 42 3A 04 16 52 42 EA 3A 03 52 07 42 00 01 55 78 01 07");
Bytes ra20(int page, int offset) {
    return program(hex("00 01 45 3A 04 16 52 42 4A") + address(page, offset) + hex("F9 02 52 42 78 01 07"));
}
Bytes rd20(int k) {
    Bytes steps = repeat(hex("FD 06 52 42 07 52 42 07"), k / 8);
    if (k % 8 != 0) steps = steps + Bytes{static_cast<uint8_t>(32 * (k % 8) - 3)} + hex("06 52 42 07 52 42 07");
    return program(steps + hex("00 01 55 78 01 02"));
}
Bytes pt20(int page) {
    return program(hex("00 01 45") + s(0xCA) + s(rev(static_cast<uint8_t>((page >> 7) & 0x0F))) +
                   s(rev(static_cast<uint8_t>((page << 1) & 0xFF))) + s(0x00) + hex("00 01 55 B8 01 07"));
}
Bytes wa20(int page, int offset) { return program(hex("00 01 45 3A 04 16 52 42 41") + address(page, offset) + hex("78 01 07")); }
Bytes wx16(const uint8_t* d) {
    Bytes steps;
    for (int i = 0; i < 16; ++i) steps = steps + s(rev(d[i]));
    return program(steps + hex("78 01 07"));
}
Bytes we(const uint8_t* d, int r) {
    Bytes steps;
    for (int i = 0; i < r; ++i) steps = steps + s(rev(d[i]));
    return program(steps + hex("78 01 07 01 02 55 E3"));
}

class DataFlashPrograms : public tarniv::test::MemoryCardTest<DataFlashCard> {};

TEST_F(DataFlashPrograms, ByteExactSequences) {
    ASSERT_EQ(rd20(88)[4], 0x5E);
    ASSERT_EQ(rd20(12), hex("80 FF 00 00 16 FD 06 52 42 07 52 42 07 7D 06 52 42 07 52 42 07 00 01 55 78 01 02"));
    ASSERT_EQ(we(nullptr, 0), hex("80 FF 00 00 07 78 01 07 01 02 55 E3"));

    struct Case {
        const char* name;
        std::function<int(int)> call;
        int status;
        std::vector<Bytes> programs;
    };
    Bytes buffer(600);
    const Bytes sixteen = tarniv::test::pattern(16, 4), twenty = tarniv::test::pattern(20, 8);
    unsigned char length = 0;
    const Case cases[] = {
        {"read across a page border", [&](int h) { return MEM_read_bin(h, 263, 2, buffer.data()); }, kSwOk,
         {kSt20, ra20(0, 263), rd20(1), ra20(1, 0), rd20(1)}},
        {"read of a whole page", [&](int h) { return MEM_read_bin(h, 5 * 264, 264, buffer.data()); }, kSwOk,
         {kSt20, ra20(5, 0), rd20(88), ra20(5, 88), rd20(88), ra20(5, 176), rd20(88)}},
        {"read of 100 bytes", [&](int h) { return MEM_read_bin(h, 2047 * 264, 100, buffer.data()); }, kSwOk,
         {kSt20, ra20(2047, 0), rd20(88), ra20(2047, 88), rd20(12)}},
        {"write of 16 bytes", [&](int h) { return MEM_write_bin(h, 3 * 264 + 10, 16, sixteen.data()); }, kSwOk,
         {kSt20, pt20(3), pt20(3), wa20(3, 10), wx16(sixteen.data()), we(nullptr, 0), ra20(3, 10), rd20(16)}},
        {"write of 20 bytes at a page end", [&](int h) { return MEM_write_bin(h, 1000 * 264 + 244, 20, twenty.data()); },
         kSwOk,
         {kSt20, pt20(1000), pt20(1000), wa20(1000, 244), wx16(twenty.data()), we(twenty.data() + 16, 4),
          ra20(1000, 244), rd20(20)}},
        {"write across a page border",
         [&](int h) { return MEM_write_bin(h, 264 - 3, 20, twenty.data()); }, kSwOk,
         {kSt20, pt20(0), pt20(0), wa20(0, 261), we(twenty.data(), 3), ra20(0, 261), rd20(3), pt20(1), pt20(1),
          wa20(1, 0), wx16(twenty.data() + 3), we(twenty.data() + 19, 1), ra20(1, 0), rd20(17)}},
        {"reset", [&](int h) { return MEM_Reset(h, &length, buffer.data()); }, kSwOk, {kRst20, kSt20}},
        // A length of 0 passes the first checks and is refused by the page procedure.
        {"length 0", [&](int h) { return MEM_read_bin(h, 100, 0, buffer.data()); }, kSwBadParameter, {kSt20}},
    };
    // The chip is out of reset once detection has reset it.
    unsigned char type = 0;
    ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
    ASSERT_EQ(type, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_exchanges();
        EXPECT_EQ(c.call(handle), c.status);
        auto exchanges = server.exchanges();
        ASSERT_GE(exchanges.size(), c.programs.size());
        exchanges.erase(exchanges.begin(), exchanges.end() - static_cast<long>(c.programs.size()));
        for (size_t i = 0; i < exchanges.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tarniv::test::text(exchanges[i].command), tarniv::test::text(c.programs[i]));
        }
    }
}

// Refused before anything is sent, address and length judged as unsigned:
// a negative address no longer reaches below the card or past the buffer.
TEST_F(DataFlashPrograms, BoundsRefusedWithoutAnExchange) {
    Bytes buffer(300, 0x11);
    struct Bound {
        int address, length, status;
    };
    const Bound bounds[] = {
        {0x84000, 1, kSwBadAddress}, {-264, 10, kSwBadAddress}, {-1, 1, kSwBadAddress},      {0, -1, kSwBadParameter},
        {0, 0x84001, kSwBadParameter}, {0x83FFF, 2, kSwEndOfData}, {1, 0x84000, kSwEndOfData},
    };
    ASSERT_EQ(MEM_SetType(handle, 20), kSwOk);
    for (const Bound& b : bounds) {
        SCOPED_TRACE(std::to_string(b.address) + " length " + std::to_string(b.length));
        server.clear_exchanges();
        EXPECT_EQ(MEM_read_bin(handle, b.address, b.length, buffer.data()), b.status);
        EXPECT_EQ(MEM_write_bin(handle, b.address, b.length, buffer.data()), b.status);
        EXPECT_EQ(server.exchanges().size(), 0u);
    }
    EXPECT_EQ(buffer, Bytes(300, 0x11));
    EXPECT_EQ(with_card([](DataFlashCard& c) { return c.page_programs(); }), 0);

    // The page procedures refuse a page or offset below 0 as they refuse one beyond.
    tarniv::ReaderHandle* record = tarniv::registry::find(handle);
    struct PageBound {
        int page, offset, count, status;
    };
    for (const PageBound p : {PageBound{-1, 0, 1, kSwBadAddress}, PageBound{0x800, 0, 1, kSwBadAddress}, PageBound{0, -1, 1, kSwBadAddress},
                              PageBound{0, 0x108, 1, kSwBadAddress}, PageBound{0, 0, 0x109, kSwBadParameter},
                              PageBound{0, 0x100, 9, kSwEndOfData}}) {
        SCOPED_TRACE(std::to_string(p.page) + "/" + std::to_string(p.offset) + "/" + std::to_string(p.count));
        server.clear_exchanges();
        EXPECT_EQ(tarniv::mem::dataflash::read_page(record, p.page, p.offset, p.count, buffer.data()), p.status);
        EXPECT_EQ(tarniv::mem::dataflash::write_page(record, p.page, p.offset, p.count, buffer.data()), p.status);
        EXPECT_EQ(server.exchanges().size(), 0u);
    }
    EXPECT_EQ(tarniv::mem::dataflash::page_command(record, -1, 0x53), kSwBadAddress);
}

// The status register must show this chip's density (bits 5 to 3 = 011); the
// ready flag is not looked at.
TEST(DataFlashStatus, DensityBitsDecide) {
    tarniv::test::MemoryCardRig<DataFlashCard> rig;
    const int handle = rig.open();
    ASSERT_NE(handle, -1);
    unsigned char type = 0;
    ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
    ASSERT_EQ(type, 20);
    struct Case {
        uint8_t status;  // as the chip sends it
        int result;
    };
    // A busy chip (0x1C) is the right chip: the read waits for it (the chip
    // shows ready from the second status read on).
    for (const Case c : {Case{0x9C, kSwOk}, Case{0x1C, kSwOk}, Case{0xA4, kSwNoAnswer}, Case{0xFF, kSwNoAnswer}}) {
        SCOPED_TRACE(int(c.status));
        // The server thread runs the hook: it gets its own copy of the status.
        auto reads = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([sent = rev(c.status), reads](const Bytes& cmd) -> std::optional<tarniv::test::Response> {
            if (cmd != kSt20) return std::nullopt;
            if (++*reads > 1 && sent == rev(0x1C)) return std::nullopt;
            return tarniv::test::just({sent}, 0xFFFF);
        });
        uint8_t byte = 0;
        EXPECT_EQ(MEM_read_bin(handle, 0, 1, &byte), c.result);
        unsigned char length = 0, answer[4];
        EXPECT_EQ(tarniv::mem::dataflash::reset(tarniv::registry::find(handle), &length, answer), c.result);
        EXPECT_EQ(length, 4);  // filled in either way
    }
    EXPECT_EQ(rig.close(), 0);
}

}  // namespace
