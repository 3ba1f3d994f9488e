// SPDX-License-Identifier: MIT
// The two-wire EEPROM cards' programs byte for byte, in the order the cards
// need them, recorded on the line by the virtual reader's link while the card
// models answer as the chips would. The expected bytes are spelt out here as
// the card descriptions give them, not taken from the library's builders.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/two_wire_eeprom.h"
#include "link/status.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwBadParameter, tarniv::kSwBadAddress, tarniv::kSwEndOfData;

namespace {

using tarniv::emu::Eeprom24c16Card;
using tarniv::emu::Eeprom24c64Card;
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
Bytes send(uint8_t x) { return hex("3A 04 12 50 40") + Bytes{x}; }
const Bytes kAckClock = hex("03 04 62 50 40 72");
const Bytes kStartE = hex("01 02 70 72 03 04 52 50 42 40");
const Bytes kReadAndAck = hex("3A 03 50 02 40 04 05 72 42 50 40 62");

Bytes data_but_last(const Bytes& d) {
    Bytes out;
    for (size_t i = 0; i + 1 < d.size(); ++i) out = out + send(rev(d[i])) + kAckClock;
    return out;
}

// Type 19.
Bytes a19w(int a) {
    return program(kStartE + send(0x05) + hex("01 02 62 50 38 01 02 01 02 40 72") + send(rev(a >> 8)) + kAckClock +
                   send(rev(a & 0xFF)) + kAckClock + hex("78 01 02"));
}
Bytes d19(const Bytes& d) {
    return program(data_but_last(d) + send(rev(d.back())) + hex("01 02 62 50 38 01 02 04 05 40 72 42 50 52 78 01 02"));
}
Bytes a19r(int a) {
    return program(kStartE + send(0x05) + hex("02 03 62 50 52 38 01 02 01 02 40 72") + send(rev(a >> 8)) +
                   kAckClock + send(rev(a & 0xFF)) + kAckClock + hex("03 04 52 50 42 40") + send(0x85) +
                   hex("02 03 62 50 40 78 01 02"));
}
const Bytes kR8B = program(repeat(kReadAndAck, 8) + hex("78 01 02"));
Bytes rlb(int k) {
    return program(repeat(kReadAndAck, k - 1) + hex("3A 03 50 02 40 06 07 72 52 50 40 42 50 52 78 01 02"));
}

// Type 8.
uint8_t dw(int a) { return static_cast<uint8_t>(0x05 | rev(static_cast<uint8_t>((a >> 8) << 1))); }
uint8_t dr(int a) { return static_cast<uint8_t>(0x85 | rev(static_cast<uint8_t>((a >> 8) << 1))); }
Bytes a8w(int a) {
    return program(kStartE + send(dw(a)) + hex("01 02 62 50 38 01 02 01 02 40 72") + send(rev(a & 0xFF)) + kAckClock +
                   hex("78 01 02"));
}
Bytes d8(const Bytes& d) {
    return program(data_but_last(d) + send(rev(d.back())) + hex("01 02 62 50 B8 01 02 04 05 40 72 42 50 52"));
}
Bytes a8r(int a) {
    return program(kStartE + send(dw(a)) + hex("01 02 62 50 38 01 02 01 02 40 72") + send(rev(a & 0xFF)) + kAckClock +
                   hex("03 04 52 50 42 40") + send(dr(a)) + hex("02 03 62 50 40 78 01 02"));
}

const Bytes kLine1Low = hex("80 FF 00 00 07 01 02 71 41 78 01 02");
const Bytes kReset19Address = hex(
    "80 FF 00 00 45 05 06 72 42 50 52 42 40 3A 04 12 50 40 05 01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40 00 "
    "03 04 62 50 40 72 3A 04 12 50 40 00 03 04 62 50 40 72 03 04 52 50 42 40 3A 04 12 50 40 85 02 03 62 50 40 78 01 02");
const Bytes kReset19Read =
    program(repeat(kReadAndAck, 3) + hex("3A 03 50 02 40 03 04 72 52 50 40 02 03 42 50 52 78 01 02"));
const Bytes kReset8Probe = hex(
    "80 FF 00 00 46 01 02 70 72 04 05 50 42 52 42 40 3A 04 12 50 40 05 01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 "
    "40 00 01 02 62 50 38 01 02 01 02 40 72 03 04 52 50 42 40 3A 04 12 50 40 85 01 02 62 50 38 01 02 00 01 40 78 01 "
    "02");
const Bytes kReset8Read =
    program(hex("00 01 62") + repeat(kReadAndAck, 3) + hex("3A 03 50 02 40 03 04 72 52 50 40 02 03 42 50 52 78 01 02"));

std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::function<int(int handle)> call;
    int status;
    std::vector<Bytes> programs;  // the last exchanges of the call, in order
};

void run_cases(tarniv::emu::PtyServer& server, int handle, int type, const std::vector<Case>& cases) {
    ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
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

class Eeprom19Programs : public tarniv::test::MemoryCardTest<Eeprom24c64Card> {};
class Eeprom8Programs : public tarniv::test::MemoryCardTest<Eeprom24c16Card> {};

TEST_F(Eeprom19Programs, ByteExactSequences) {
    // Lengths the card description names.
    ASSERT_EQ(d19(Bytes(5, 0))[4], 0x47);
    ASSERT_EQ(d19(Bytes(8, 0))[4], 0x6B);
    ASSERT_EQ(rlb(1)[4], 0x11);
    ASSERT_EQ(a19r(0)[4], 0x48);

    Bytes buffer(0x2000);
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes twenty = tarniv::test::pattern(20, 3);
    auto piece = [&](int p, int k) {
        const Bytes d(twenty.begin() + (p - 6), twenty.begin() + (p - 6) + k);
        return std::vector<Bytes>{a19w(p), d19(d), a19r(p), rlb(k)};
    };
    unsigned char length = 0;
    const std::vector<Case> cases = {
        {"read of 8 bytes", [&](int h) { return MEM_read_bin(h, 0x123, 8, buffer.data()); }, kSwOk,
         {a19r(0x123), rlb(8)}},
        {"read of 9 bytes", [&](int h) { return MEM_read_bin(h, 0, 9, buffer.data()); }, kSwOk,
         {a19r(0), kR8B, rlb(1)}},
        {"read of the whole card", [&](int h) { return MEM_read_bin(h, 0, 0x2000, buffer.data()); }, kSwOk,
         std::vector<Bytes>{a19r(0)} + std::vector<Bytes>(1023, kR8B) + std::vector<Bytes>{rlb(8)}},
        {"write of 5 bytes at 0x1FFB: one piece", [&](int h) { return MEM_write_bin(h, 0x1FFB, 5, five.data()); },
         kSwOk, {a19w(0x1FFB), d19(five), a19r(0x1FFB), rlb(5)}},
        // The last piece is what the first and the whole pieces leave (2), not 20 mod 8.
        {"write of 20 bytes at 6: pieces 2, 8, 8, 2", [&](int h) { return MEM_write_bin(h, 6, 20, twenty.data()); },
         kSwOk, piece(6, 2) + piece(8, 8) + piece(16, 8) + piece(24, 2)},
        // After detection has left 52 00 at 0x85: written back as (0x85 & 0x7C) | 1.
        {"reset", [&](int h) { return MEM_Reset(h, &length, buffer.data()); }, kSwOk,
         {hex("80 17 52 00 01"), hex("80 17 52 00 01 05"), kLine1Low, kReset19Address, kReset19Read}},
    };
    run_cases(server, handle, 19, cases);
}

TEST_F(Eeprom8Programs, ByteExactSequences) {
    ASSERT_EQ(d8(Bytes(8, 0))[4], 0x68);
    ASSERT_EQ(dw(0x1FF), 0x45);
    ASSERT_EQ(dr(0x1FF), 0xC5);

    Bytes buffer(0x800);
    const Bytes three = {0xA1, 0xB2, 0xC3};
    unsigned char length = 0;
    const std::vector<Case> cases = {
        {"read at 0x1FF: block 1", [&](int h) { return MEM_read_bin(h, 0x1FF, 1, buffer.data()); }, kSwOk,
         {a8r(0x1FF), rlb(1)}},
        {"read of 16 bytes", [&](int h) { return MEM_read_bin(h, 0x40, 16, buffer.data()); }, kSwOk,
         {a8r(0x40), kR8B, rlb(8)}},
        // Two pieces in two blocks, each block number from its own start.
        {"write of 3 bytes at 0x2FE", [&](int h) { return MEM_write_bin(h, 0x2FE, 3, three.data()); }, kSwOk,
         {a8w(0x2FE), d8({0xA1, 0xB2}), a8r(0x2FE), rlb(2), a8w(0x300), d8({0xC3}), a8r(0x300), rlb(1)}},
        // 52 00 read as 0x85 after detection, written back with bit 1 cleared.
        {"reset", [&](int h) { return MEM_Reset(h, &length, buffer.data()); }, kSwOk,
         {hex("80 17 52 00 01"), hex("80 17 52 00 01 85"), kLine1Low, kReset8Probe, kReset8Read}},
    };
    run_cases(server, handle, 8, cases);
}

// Bounds are judged before anything is sent; address and length as unsigned
// numbers, so negative ones are refused as out of range.
TEST_F(Eeprom19Programs, BoundsRefusedWithoutAnExchange) {
    Bytes buffer(0x3000, 0x11);
    struct Bound {
        int type, address, length, read_status, write_status;
    };
    const Bound bounds[] = {
        {19, 0x2000, 1, kSwBadAddress, kSwBadAddress}, {19, -16, 16, kSwBadAddress, kSwBadAddress}, {19, 0, -8, kSwBadParameter, TARNIV_SW_BAD_WRITE_LENGTH},
        {19, 0, 0, kSwBadParameter, TARNIV_SW_BAD_WRITE_LENGTH},      {19, 0, 0x2001, kSwBadParameter, TARNIV_SW_BAD_WRITE_LENGTH}, {19, 0x1FFF, 2, kSwEndOfData, kSwEndOfData},
        {19, 1, 0x2000, kSwEndOfData, kSwEndOfData},  {8, 0x800, 1, kSwBadAddress, kSwBadAddress},  {8, -1, 1, kSwBadAddress, kSwBadAddress},
        {8, 0, -8, kSwBadParameter, kSwBadParameter},       {8, 0, 0, kSwBadParameter, kSwBadParameter},      {8, 0, 0x801, kSwBadParameter, kSwBadParameter},
        {8, 0x7F9, 8, kSwEndOfData, kSwEndOfData},
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(std::to_string(b.type) + " at " + std::to_string(b.address) + " length " + std::to_string(b.length));
        ASSERT_EQ(MEM_SetType(handle, b.type), kSwOk);
        server.clear_exchanges();
        EXPECT_EQ(MEM_read_bin(handle, b.address, b.length, buffer.data()), b.read_status);
        EXPECT_EQ(MEM_write_bin(handle, b.address, b.length, buffer.data()), b.write_status);
        EXPECT_EQ(server.exchanges().size(), 0u);
        EXPECT_EQ(buffer[0], 0x11);  // nothing stored
    }
    const auto memory = with_card([](Eeprom24c64Card& c) { return c.memory(); });
    EXPECT_EQ(memory, std::vector<uint8_t>(0x2000, 0xFF));
}

}  // namespace
