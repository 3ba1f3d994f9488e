// SPDX-License-Identifier: MIT
// The AT88SC1608 kind's programs byte for byte, in the order the card needs
// them, recorded on the line by the virtual reader's link (the card model
// answers as the chip would).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/at1608.h"
#include "link/handle.h"
#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/microprogram/program.h"
#include "support/hex_bytes.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::At1608Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;

Bytes b(uint8_t x) { return Bytes{x}; }
uint8_t rev(uint8_t x) { return tarniv::mem::reverse_bits(x); }

const Bytes kSend = hex("3A 04 12 50 40");
const Bytes kTrailer = hex("78 01 02");
const Bytes kAckReadB = hex("00 01 62 38 01 02 02 03 50 40 72");
const Bytes kAckClock = hex("03 04 62 50 40 72");
const Bytes kReadAndAck = hex("3A 03 02 50 40 04 05 72 42 50 40 62");

Bytes sz(uint8_t z) {
    return hex("80 FF 00 00 35 07 08 72 50 81 52 81 42 81 40 3A 04 12 50 40 4D") + kAckReadB + kSend + b(rev(z & 7)) +
           kAckReadB + hex("03 04 42 50 52 40 78 01 02");
}
Bytes ra(uint8_t k, uint8_t a) {
    return hex("80 FF 00 00 27 05 06 72 50 52 81 42 40 3A 04 12 50 40") + b(k) +
           hex("01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40") + b(rev(a)) + hex("02 03 62 50 40 78 01 02");
}
Bytes wa(uint8_t k, uint8_t a) {
    return hex("80 FF 00 00 28 05 06 72 50 52 81 42 40 3A 04 12 50 40") + b(k) +
           hex("01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40") + b(rev(a)) + hex("03 04 62 50 40 72 78 01 02");
}
const Bytes kR8 = program(repeat(kReadAndAck, 8) + kTrailer);
Bytes rl(int k) {
    return program(repeat(kReadAndAck, k - 1) + hex("3A 03 02 50 40 07 08 72 52 50 40 42 50 52 40") + kTrailer);
}
Bytes wp(const Bytes& d, const char* wait = "E3") {
    Bytes steps;
    for (size_t i = 0; i + 1 < d.size(); ++i) steps = steps + kSend + b(rev(d[i])) + kAckClock;
    return program(steps + kSend + b(rev(d.back())) + hex("01 02 62 50 B8 01 02 06 07 40 72 42 50 52") + hex(wait) +
                   hex("40"));
}
Bytes vp(uint8_t p, const Bytes& w) {
    return hex("80 FF 00 00 56 05 06 72 50 52 81 42 40 3A 04 12 50 40 CD 01 02 50 62 38 01 02 01 02 40 72") + kSend +
           b(rev(p)) + kAckClock + kSend + b(rev(w[0])) + kAckClock + kSend + b(rev(w[1])) + kAckClock + kSend +
           b(rev(w[2])) + hex("01 02 50 62 38 01 02 06 07 40 72 42 50 52 40 E3 78 01 02");
}
Bytes rc(uint8_t ca) {
    return hex("80 FF 00 00 36 05 06 72 50 52 81 42 40 3A 04 12 50 40 AD 01 02 62 50 38 01 02 01 02 40 72") + kSend +
           b(rev(ca)) + hex("02 03 62 50 40 3A 03 50 02 40 07 08 72 52 50 40 42 50 52 40 78 01 02");
}
const Bytes kFR = hex(
    "80 FF 00 00 3B 05 06 72 42 50 52 42 40 3A 04 12 50 40 AD 01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40 01 01 "
    "02 62 50 38 01 02 00 01 40 3A 03 50 02 40 07 08 72 52 50 40 42 50 52 40 78 01 02");
const Bytes kFB = hex(
    "80 FF 00 00 32 05 06 72 42 50 52 42 40 3A 04 12 50 40 2D 01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40 01 01 "
    "02 62 50 38 01 02 06 07 40 72 42 50 52 C5 40 78 01 02");
const Bytes kRS = hex("80 FF 00 00 11 06 07 62 73 40 53 50 40 43 FA 03 02 50 40 78 01 02");
const Bytes kIA1 = hex("80 FF 00 00 1E 07 08 72 50 81 52 81 42 81 40 3A 04 12 50 40 6D 00 01 62 38 01 02 02 03 50 40 72 78 01 02");
Bytes ia2(uint8_t x) { return hex("80 FF 00 00 14 3A 04 12 50 40") + b(rev(x)) + kAckReadB + kTrailer; }
const Bytes kIA3 = hex("80 FF 00 00 0B 05 06 72 42 50 52 C5 40 78 01 02");
const Bytes kVA1 = hex("80 FF 00 00 1E 07 08 72 50 81 52 81 42 81 40 3A 04 12 50 40 ED 00 01 62 38 01 02 02 03 50 40 72 78 01 02");
const Bytes kVA3 = hex(
    "80 FF 00 00 36 05 06 72 50 52 81 42 40 3A 04 12 50 40 AD 01 02 62 50 38 01 02 01 02 40 72 3A 04 12 50 40 04 02 "
    "03 62 50 40 3A 03 50 02 40 07 08 72 52 50 40 42 50 52 40 78 01 02");

using Programs = std::vector<Bytes>;
Programs operator+(Programs a, const Programs& x) {
    a.insert(a.end(), x.begin(), x.end());
    return a;
}

class At1608Programs : public tarniv::test::MemoryCardTest<At1608Card> {};

TEST_F(At1608Programs, ByteExactSequences) {
    // Full-size instances as the card's description gives them.
    ASSERT_EQ(rl(8)[4], 0x66);
    ASSERT_EQ(rl(5)[4], 0x42);
    ASSERT_EQ(wp(Bytes(8, 0))[4], 0x6A);

    struct Case {
        const char* name;
        std::function<void(At1608Card&)> prepare;
        std::function<int(int handle)> call;
        int status;
        Programs programs;
    };
    Bytes buffer(0x900);
    const Bytes three = {0xA1, 0xB2, 0xC3};
    const uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8}, random[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // The response the host sends for the fresh card's cryptogram (all zeros).
    uint8_t zeros[8] = {}, expected[8], response[8];
    tarniv::mem::at1608::cipher_compute(zeros, random, seed, expected, response);
    const Programs cryptogram_read = {ra(0xAD, 0x28), rl(8)};
    Programs auth = cryptogram_read + Programs{kIA1};
    for (uint8_t x : random) auth.push_back(ia2(x));
    auth = auth + Programs{kIA3, kVA1, wp(Bytes(response, response + 8), "C5"), kVA3} + cryptogram_read;

    const Case cases[] = {
        {"read of 16 bytes", nullptr, [&](int h) { return MEM_read_bin(h, 0, 16, buffer.data()); }, kSwOk,
         {sz(0), ra(0x8D, 0), kR8, rl(8)}},
        {"read of 13 bytes", nullptr, [&](int h) { return MEM_read_bin(h, 0x305, 13, buffer.data()); }, kSwOk,
         {sz(3), ra(0x8D, 5), kR8, rl(5)}},
        {"read across a zone border", nullptr, [&](int h) { return MEM_read_bin(h, 0x0F0, 0x20, buffer.data()); },
         kSwOk, {sz(0), ra(0x8D, 0xF0), kR8, rl(8), sz(1), ra(0x8D, 0), kR8, rl(8)}},
        {"read into the configuration zone", nullptr,
         [&](int h) { return MEM_read_bin(h, 0x7F0, 0x20, buffer.data()); }, kSwOk,
         {sz(7), ra(0x8D, 0xF0), kR8, rl(8), ra(0xAD, 0), kR8, rl(8)}},
        {"write of 3 bytes at offset 6", nullptr, [&](int h) { return MEM_write_bin(h, 0x106, 3, three.data()); },
         kSwOk,
         {sz(1), wa(0x0D, 6), wp({0xA1, 0xB2}), ra(0x8D, 6), rl(2), wa(0x0D, 8), wp({0xC3}), ra(0x8D, 8), rl(1)}},
        {"configuration write", nullptr,
         [&](int h) {
             uint8_t code[3] = {0xFF, 0xFF, 0xFF};
             MEM_verify(h, 0x73, code);
             server.clear_exchanges();
             return MEM_write_bin(h, 0x812, 2, three.data());
         },
         kSwOk, {wa(0x2D, 0x12), wp({0xA1, 0xB2}), ra(0xAD, 0x12), rl(2)}},
        // A wrong password: the counter (7F) loses another attempt.
        {"password 9, counter 7F", [](At1608Card& c) { c.set_password_counter(9, 0x7F); },
         [&](int h) {
             uint8_t code[3] = {0x01, 0x02, 0x03};
             return MEM_verify(h, 0x93, code);
         },
         kSwAttemptsBase + 6, {vp(9, {1, 2, 3}), rc(0x4C)}},
        {"fuse byte 0", [](At1608Card& c) { c.set_fuses(0); },
         [&](int h) { return MEM_write_bin_p(h, 0, 0, nullptr); }, kSwBlocked, {kFR}},
        {"fuse burn", [](At1608Card& c) { c.set_fuses(7); },
         [&](int h) {
             uint8_t code[3] = {0xFF, 0xFF, 0xFF};
             MEM_verify(h, 0x73, code);
             server.clear_exchanges();
             return MEM_write_bin_p(h, 0, 0, nullptr);
         },
         kSwOk, {kFR, kFB, kFR}},
        {"reset", nullptr,
         [&](int h) {
             uint8_t length = 0, answer[4];
             return tarniv::mem::at1608::reset(tarniv::registry::find(h), &length, answer);
         },
         kSwOk, {kRS}},
        {"authentication", [&](At1608Card& c) { c.set_seed({1, 2, 3, 4, 5, 6, 7, 8}); }, [&](int h) { return MEM_AT1608_Auth(h, random, seed); }, kSwOk, auth},
    };
    ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            with_card([&](At1608Card& card) {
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
