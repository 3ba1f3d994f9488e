// SPDX-License-Identifier: MIT
// The SLE4442 kind's programs byte for byte, in the order the card needs
// them, recorded on the line by the virtual reader's link (the card model
// answers as the chip would).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "emu/cards/sle4442.h"
#include "link/status.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwBadParameter, tarniv::kSwWriteFailed, tarniv::kSwBlocked,
      tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Sle4442Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;

const Bytes kSend = hex("3A 04 12 50 40");
const Bytes kTrailer = hex("78 01 02");
const Bytes k128Pulses = hex("FF 08 50 40 50 40 50 40 50 40");

Bytes command(uint8_t c, uint8_t a, uint8_t d) {
    return program(hex("04 05 72 50 52 42 40") + kSend + Bytes{c} + kSend + Bytes{a} + kSend + Bytes{d} +
                   hex("02 03 42 50 52") + kTrailer);
}
const Bytes kLeadIn = hex("80 FF 00 00 0A 04 05 72 50 52 42 40 78 01 02");
const Bytes kReadOneByte = hex("80 FF 00 00 0B 00 01 62 3A 03 02 50 40 78 01 02");
const Bytes kProcessing = program(hex("02 03 72 40 42") + repeat(k128Pulses, 2) + hex("00 01 52") + kTrailer);
Bytes burst(int k) { return program(repeat(k128Pulses, k) + kTrailer); }
const Bytes kEightBytes = hex("FD 06 02 50 40 02 50 40");
const Bytes kReadChunk = program(hex("00 01 62") + repeat(kEightBytes, 12) + kTrailer);
Bytes read_tail(int r) {
    Bytes steps = hex("00 01 62") + repeat(kEightBytes, r / 8);
    if (r % 8 != 0) steps = steps + Bytes{static_cast<uint8_t>(((4 * (r % 8) - 1) << 3) | 5)} + hex("06 02 50 40 02 50 40");
    return program(steps + kTrailer);
}
Bytes write_byte(uint8_t a, uint8_t d) {
    return program(hex("04 05 72 52 50 42 40") + kSend + Bytes{0x38} + kSend + Bytes{a} + kSend + Bytes{d} +
                   hex("05 06 42 50 52 40 42 62 38 01 02") + repeat(k128Pulses, 2) + kTrailer);
}
const Bytes kReadProtection = hex("80 FF 00 00 11 06 07 72 42 50 52 42 40 62 FA 03 02 50 40 78 01 02");

std::vector<Bytes> security_read() {
    return {command(0x31, 0, 0), kLeadIn, kReadOneByte, kReadOneByte, kReadOneByte, kReadOneByte, burst(1)};
}
std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Sle4442Programs : public tarniv::test::MemoryCardTest<Sle4442Card> {};

TEST_F(Sle4442Programs, ByteExactSequences) {
    // Read tail(1) and Read tail(64) exactly as the card description spells them.
    ASSERT_EQ(read_tail(1), hex("80 FF 00 00 0E 00 01 62 1D 06 02 50 40 02 50 40 78 01 02"));
    ASSERT_EQ(read_tail(64)[4], 0x46);

    struct Case {
        const char* name;
        std::function<void(Sle4442Card&)> prepare;
        std::function<int(int handle)> call;
        int status;
        std::vector<Bytes> programs;
    };
    Bytes buffer(600);
    const uint8_t wrong[3] = {0x01, 0x02, 0x03};
    const Case cases[] = {
        {"read of the whole card", nullptr, [&](int h) { return MEM_read_bin(h, 0, 256, buffer.data()); }, kSwOk,
         {command(0x30, 0, 0), kLeadIn, kReadChunk, kReadChunk, read_tail(64), burst(1)}},
        {"read of the last byte", nullptr, [&](int h) { return MEM_read_bin(h, 255, 1, buffer.data()); }, kSwOk,
         {command(0x30, 0xFF, 0), kLeadIn, read_tail(1), burst(1)}},
        // 2049 - 8 x 32 = 1793 closing pulses: 1024 + 512 + 256, then one burst for the last one.
        {"short read near the start", nullptr, [&](int h) { return MEM_read_bin(h, 0, 32, buffer.data()); }, kSwOk,
         {command(0x30, 0, 0), kLeadIn, read_tail(32), burst(8), burst(4), burst(2), burst(1)}},
        // 2049 - 8 x 6 = 2001: 1024, 512, 256, 128, then 81 as three bursts (two full 32s and the rest).
        {"write of one byte, read back", [](Sle4442Card& c) { c.set_code({0x01, 0x02, 0x03}); },
         [&](int h) {
             uint8_t code[3] = {1, 2, 3};
             MEM_verify(h, 3, code);
             server.clear_exchanges();
             const uint8_t v = 0x41;
             return MEM_write_bin(h, 5, 1, &v);
         },
         kSwOk,
         {write_byte(0x05, 0x41), command(0x30, 5, 0), kLeadIn, read_tail(1), burst(8), burst(4), burst(2), burst(1),
          burst(1), burst(1), burst(1)}},
        {"write of a protected byte", nullptr,
         [&](int h) {
             const uint8_t v = 0x41;
             return MEM_write_bin(h, 2, 1, &v);
         },
         kSwWriteFailed, {write_byte(0x02, 0x41)}},
        {"verify with a wrong code", [](Sle4442Card& c) { c.set_code({0x01, 0x02, 0x04}); },
         [&](int h) {
             uint8_t code[3] = {wrong[0], wrong[1], wrong[2]};
             return MEM_verify(h, 3, code);
         },
         kSwAttemptsBase + 2,
         security_read() +
             std::vector<Bytes>{command(0x39, 0, 0x06), kProcessing, command(0x33, 1, 0x01), kProcessing,
                                command(0x33, 2, 0x02), kProcessing, command(0x33, 3, 0x03), kProcessing,
                                command(0x39, 0, 0xFF), kProcessing} +
             security_read()},
        {"verify on a blocked card", [](Sle4442Card& c) { c.set_counter(0); },
         [&](int h) {
             uint8_t code[3] = {};
             return MEM_verify(h, 3, code);
         },
         kSwBlocked, security_read()},
        {"protection read of nothing", nullptr, [&](int h) { return MEM_read_bin_p(h, 0, 0, buffer.data()); }, kSwBadParameter,
         {command(0x34, 0, 0), kReadProtection}},
        {"protection pairs", nullptr, [&](int h) { return MEM_read_bin_p(h, 30, 2, buffer.data()); }, kSwOk,
         {command(0x34, 0, 0), kReadProtection, command(0x30, 30, 0), kLeadIn, read_tail(2),
          burst(8), burst(4), burst(2), burst(1)}},
    };
    ASSERT_EQ(MEM_SetType(handle, 10), kSwOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            with_card([&](Sle4442Card& card) {
                c.prepare(card);
                return 0;
            });
        }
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
