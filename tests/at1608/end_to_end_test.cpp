// SPDX-License-Identifier: MIT
// AT88SC1608 kind cards through the exported calls, against the card model in
// the virtual reader on a real pseudo-terminal: detection and reset, reads and
// writes across zones and into the configuration zone, passwords and their
// counters, fuses, authentication.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <functional>
#include <vector>

#include "emu/cards/at1608.h"
#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "support/failing_reader.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"
#include "tarniv_core.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwNoAnswer, tarniv::kSwUnknownCard, tarniv::kSwBadParameter,
      tarniv::kSwBadAddress, tarniv::kSwEndOfData, tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;
using tarniv::mem::at1608::kSwReadFailed, tarniv::mem::at1608::kSwLastPageRefused,
      tarniv::mem::at1608::kSwAuthCryptogramDiffers;

namespace {

using tarniv::emu::At1608Card;
using Bytes = std::vector<uint8_t>;

// Every test runs with the programs as the library sends them and again under
// each equivalent-program variant: the card model must react to the lines alone.
class At1608 : public tarniv::test::MemoryCardTest<At1608Card>, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        if (GetParam() >= 0)
            firmware.microprogram().set_rewrite(tarniv::testing::equivalent_variants()[GetParam()].rewrite);
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 21);
    }
    // MEM_verify with password number p.
    int verify(int p, std::array<uint8_t, 3> code) { return MEM_verify(handle, p << 4 | 3, code.data()); }
    template <class F>
    auto card_state(F f) {
        return with_card([&](At1608Card& c) { return f(c); });
    }
};

TEST_P(At1608, DetectedAndResetFromItsAnswerToReset) {
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x2C, 0xAA, 0x55, 0xA1}));
}

TEST_P(At1608, WholeUserMemoryRoundTrip) {
    const Bytes data = tarniv::test::pattern(0x800, 7);
    ASSERT_EQ(MEM_write_bin(handle, 0, 0x800, data.data()), kSwOk);
    for (int a : {0, 0x100, 0x3FF, 0x7FF}) EXPECT_EQ(card_state([&](At1608Card& c) { return c.user(a); }), data[a]);
    Bytes back(0x800);
    ASSERT_EQ(MEM_read_bin(handle, 0, 0x800, back.data()), kSwOk);
    EXPECT_EQ(back, data);
}

TEST_P(At1608, ReadsAndWritesAcrossAZoneBorderAndIntoTheConfigurationZone) {
    const Bytes data = tarniv::test::pattern(0x20, 1);
    ASSERT_EQ(MEM_write_bin(handle, 0x0F3, 0x20, data.data()), kSwOk);
    Bytes back(0x20);
    ASSERT_EQ(MEM_read_bin(handle, 0x0F3, 0x20, back.data()), kSwOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x112); }), data[0x1F]);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x113); }), 0xFF);

    // The configuration zone takes writes once the secure code (password 7) is presented.
    const Bytes config = tarniv::test::pattern(0x14, 9);
    EXPECT_NE(MEM_write_bin(handle, 0x7F6, 0x14, config.data()), kSwOk);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.config(0x00); }), 0x2C);
    ASSERT_EQ(verify(7, {0xFF, 0xFF, 0xFF}), kSwOk);
    ASSERT_EQ(MEM_write_bin(handle, 0x7F6, 0x14, config.data()), kSwOk);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.config(0x09); }), config[0x13]);
    Bytes config_back(0x14);
    ASSERT_EQ(MEM_read_bin(handle, 0x7F6, 0x14, config_back.data()), kSwOk);
    EXPECT_EQ(config_back, config);
    // The whole linear space in one call.
    Bytes all(0x880);
    ASSERT_EQ(MEM_read_bin(handle, 0, 0x880, all.data()), kSwOk);
    EXPECT_EQ(Bytes(all.begin() + 0x7F6, all.begin() + 0x80A), config);
    EXPECT_EQ(all[0x87F], card_state([](At1608Card& c) { return c.config(0x7F); }));
}

TEST_P(At1608, WritesNotOnAPageBorderWriteEveryByteAndNoMore) {
    // 10 bytes from offset 4: a piece of 4 up to the page border, then 6.
    const Bytes data = tarniv::test::pattern(10, 40);
    ASSERT_EQ(MEM_write_bin(handle, 0x204, 10, data.data()), kSwOk);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(card_state([&](At1608Card& c) { return c.user(0x204 + i); }), data[i]) << i;
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x20E); }), 0xFF);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x203); }), 0xFF);
    // 3 bytes from offset 6: 2 and 1, nothing past the third.
    const Bytes three = {0x11, 0x22, 0x33};
    ASSERT_EQ(MEM_write_bin(handle, 0x306, 3, three.data()), kSwOk);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x308); }), 0x33);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x309); }), 0xFF);
}

TEST_P(At1608, WrongPasswordSpendsAnAttemptRightOneRestoresTheCounter) {
    with_card([](At1608Card& c) {
        c.set_password(9, {0x12, 0x34, 0x56});
        return 0;
    });
    std::array<uint8_t, 3> wrong = {0x12, 0x34, 0x57};
    EXPECT_EQ(MEM_verify(handle, 0x93, wrong.data()), kSwAttemptsBase + 7);
    EXPECT_EQ(wrong[0], 0x12);  // left as it was on failure
    EXPECT_EQ(card_state([](At1608Card& c) { return c.password_counter(9); }), 0x7F);
    EXPECT_EQ(verify(9, {0, 0, 0}), kSwAttemptsBase + 6);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.password_counter(9); }), 0x3F);
    std::array<uint8_t, 3> right = {0x12, 0x34, 0x56};
    EXPECT_EQ(MEM_verify(handle, 0x93, right.data()), kSwOk);
    EXPECT_EQ(right[0], 8);  // the attempts value
    EXPECT_EQ(card_state([](At1608Card& c) { return c.password_counter(9); }), 0xFF);
    EXPECT_TRUE(card_state([](At1608Card& c) { return c.granted(9); }));
    // The other password of the set was not touched.
    EXPECT_EQ(card_state([](At1608Card& c) { return c.password_counter(1); }), 0xFF);
}

TEST_P(At1608, PasswordsOpenTheZonesTheConfigurationGivesThem) {
    // Zone 2: reads need set 2's read password (10), writes its write password (2).
    with_card([](At1608Card& c) {
        c.set_config(0x14, 0x3F);
        c.set_config(0x15, 0x02);
        c.set_password(2, {1, 1, 1});
        c.set_password(10, {2, 2, 2});
        return 0;
    });
    Bytes buffer(16);
    EXPECT_EQ(MEM_read_bin(handle, 0x200, 16, buffer.data()), kSwReadFailed);
    EXPECT_EQ(MEM_write_bin(handle, 0x200, 16, buffer.data()), kSwWriteFailed);
    // Zone 1 and the next read of zone 2 from zone 1 (the second of two pieces).
    EXPECT_EQ(MEM_read_bin(handle, 0x1F8, 16, buffer.data()), kSwEndOfData);
    ASSERT_EQ(verify(10, {2, 2, 2}), kSwOk);
    EXPECT_EQ(MEM_read_bin(handle, 0x200, 16, buffer.data()), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 0x200, 16, buffer.data()), kSwWriteFailed);
    ASSERT_EQ(verify(2, {1, 1, 1}), kSwOk);
    const Bytes data = tarniv::test::pattern(16, 3);
    EXPECT_EQ(MEM_write_bin(handle, 0x200, 16, data.data()), kSwOk);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x20F); }), data[15]);
    // A wrong password withdraws what the right one opened.
    EXPECT_EQ(verify(2, {9, 9, 9}), kSwAttemptsBase + 7);
    EXPECT_EQ(MEM_write_bin(handle, 0x200, 16, data.data()), kSwWriteFailed);
}

TEST_P(At1608, ACounterOfZeroTakesNotEvenTheRightPassword) {
    with_card([](At1608Card& c) {
        c.set_config(0x16, 0x7F);  // zone 3: writes need set 3's write password
        c.set_config(0x17, 0x03);
        c.set_password(3, {5, 6, 7});
        c.set_password_counter(3, 0x00);
        return 0;
    });
    std::array<uint8_t, 3> right = {5, 6, 7};
    EXPECT_EQ(MEM_verify(handle, 0x33, right.data()), kSwAttemptsBase + 0);
    EXPECT_EQ(right[0], 5);
    EXPECT_FALSE(card_state([](At1608Card& c) { return c.granted(3); }));
    const uint8_t v = 0;
    EXPECT_EQ(MEM_write_bin(handle, 0x300, 1, &v), kSwWriteFailed);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.user(0x300); }), 0xFF);
}

TEST_P(At1608, FusesBurnOneAtATimeAndOnlyWithTheSecureCode) {
    // Without the secure code the burn does not change the fuse byte.
    EXPECT_EQ(MEM_write_bin_p(handle, 0, 0, nullptr), kSwWriteFailed);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.fuses(); }), 0x07);
    ASSERT_EQ(verify(7, {0xFF, 0xFF, 0xFF}), kSwOk);
    for (uint8_t expected : {0x06, 0x04, 0x00}) {
        EXPECT_EQ(MEM_write_bin_p(handle, 0, 0, nullptr), kSwOk);
        EXPECT_EQ(card_state([](At1608Card& c) { return c.fuses(); }), expected);
    }
    // No fuse left: refused after the fuse read alone.
    take_exchanges();
    EXPECT_EQ(MEM_write_bin_p(handle, 0, 0, nullptr), kSwBlocked);
    EXPECT_EQ(take_exchanges(), 1u);
    // Personalised: the fixed part of the configuration zone takes no writes,
    // and the seed no longer reads.
    const uint8_t v = 0x00;
    EXPECT_EQ(MEM_write_bin(handle, 0x808, 1, &v), kSwWriteFailed);
    Bytes seed(8);
    ASSERT_EQ(MEM_read_bin(handle, 0x830, 8, seed.data()), kSwOk);
    EXPECT_EQ(seed, Bytes(8, 0xFF));
}

// The static core's fuse-byte hook (what the tool's `fuses` shows): one fuse
// read, for a type-21 handle only.
TEST_P(At1608, FuseByteHookReadsWhatABurnChanged) {
    uint8_t fuses = 0xEE;
    take_exchanges();
    EXPECT_EQ(tarniv::core::read_fuse_byte(handle, &fuses), kSwOk);
    EXPECT_EQ(fuses, 0x07);
    EXPECT_EQ(take_exchanges(), 1u);
    ASSERT_EQ(verify(7, {0xFF, 0xFF, 0xFF}), kSwOk);
    ASSERT_EQ(MEM_write_bin_p(handle, 0, 0, nullptr), kSwOk);
    EXPECT_EQ(tarniv::core::read_fuse_byte(handle, &fuses), kSwOk);
    EXPECT_EQ(fuses, 0x06);

    // Not sent for another type, a handle that is not open or no place for the byte.
    take_exchanges();
    fuses = 0xEE;
    ASSERT_EQ(MEM_SetType(handle, 19), kSwOk);
    EXPECT_EQ(tarniv::core::read_fuse_byte(handle, &fuses), kSwNoAnswer);
    ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
    EXPECT_EQ(tarniv::core::read_fuse_byte(0, &fuses), kSwFailed);
    EXPECT_EQ(tarniv::core::read_fuse_byte(-1, &fuses), kSwFailed);
    EXPECT_EQ(tarniv::core::read_fuse_byte(handle, nullptr), kSwFailed);
    EXPECT_EQ(fuses, 0xEE);
    EXPECT_EQ(take_exchanges(), 0u);
}

TEST_P(At1608, AuthenticationWithTheRightSeedStoresANewCryptogram) {
    const std::array<uint8_t, 8> seed = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    with_card([&](At1608Card& c) {
        c.set_seed(seed);
        c.set_config(0x20, 0x3F);
        return 0;
    });
    const auto before = card_state([](At1608Card& c) { return c.cryptogram(); });
    const uint8_t random[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(MEM_AT1608_Auth(handle, random, seed.data()), kSwOk);
    const auto after = card_state([](At1608Card& c) { return c.cryptogram(); });
    EXPECT_NE(after, before);
    uint8_t expected[8], response[8];
    tarniv::mem::at1608::cipher_compute(before.data(), random, seed.data(), expected, response);
    EXPECT_EQ(Bytes(after.begin(), after.end()), Bytes(expected, expected + 8));
    EXPECT_EQ(card_state([](At1608Card& c) { return c.config(0x20); }), 0xFF);
    EXPECT_TRUE(card_state([](At1608Card& c) { return c.authenticated(); }));
    // Again from the new cryptogram.
    EXPECT_EQ(MEM_AT1608_Auth(handle, random, seed.data()), kSwOk);
}

TEST_P(At1608, AuthenticationWithAWrongSeedSpendsAnAttempt) {
    const std::array<uint8_t, 8> seed = {1, 1, 1, 1, 1, 1, 1, 1}, wrong = {1, 1, 1, 1, 1, 1, 1, 2};
    with_card([&](At1608Card& c) {
        c.set_seed(seed);
        return 0;
    });
    const auto before = card_state([](At1608Card& c) { return c.cryptogram(); });
    const uint8_t random[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(MEM_AT1608_Auth(handle, random, wrong.data()), kSwAttemptsBase + 7);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.config(0x20); }), 0x7F);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.cryptogram(); }), before);
    EXPECT_FALSE(card_state([](At1608Card& c) { return c.authenticated(); }));
    // The right seed restores the counter; a counter of 0 refuses even that.
    EXPECT_EQ(MEM_AT1608_Auth(handle, random, seed.data()), kSwOk);
    EXPECT_EQ(card_state([](At1608Card& c) { return c.config(0x20); }), 0xFF);
    with_card([](At1608Card& c) {
        c.set_config(0x20, 0x00);
        return 0;
    });
    EXPECT_EQ(MEM_AT1608_Auth(handle, random, seed.data()), kSwAttemptsBase + 0);
    EXPECT_FALSE(card_state([](At1608Card& c) { return c.authenticated(); }));
}

TEST_P(At1608, AZoneThatNeedsAuthenticationOpensAfterIt) {
    const std::array<uint8_t, 8> seed = {7, 7, 7, 7, 7, 7, 7, 7};
    with_card([&](At1608Card& c) {
        c.set_seed(seed);
        c.set_config(0x1E, 0xDF);  // zone 7
        return 0;
    });
    Bytes buffer(4);
    EXPECT_EQ(MEM_read_bin(handle, 0x700, 4, buffer.data()), kSwReadFailed);
    const uint8_t random[8] = {};
    ASSERT_EQ(MEM_AT1608_Auth(handle, random, seed.data()), kSwOk);
    EXPECT_EQ(MEM_read_bin(handle, 0x700, 4, buffer.data()), kSwOk);
}

TEST_P(At1608, RefusedWithoutAnExchange) {
    struct Case {
        int address, length, status;
    };
    const Case cases[] = {{0x880, 1, kSwBadAddress}, {-1, 1, kSwBadAddress}, {0, 0, kSwBadParameter}, {0, 0x881, kSwBadParameter},
                          {0x801, 0x80, kSwEndOfData}, {0x7FF, 0x82, kSwEndOfData}};
    Bytes buffer(0x900);
    take_exchanges();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
    }
    uint8_t code[3] = {};
    EXPECT_EQ(MEM_verify(handle, 0x94, code), kSwBadParameter);
    EXPECT_EQ(MEM_change_pin(handle, 0x03, code, code), kSwNoAnswer);
    EXPECT_EQ(MEM_read_bin_p(handle, 0, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_read_bit(handle, 0, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(take_exchanges(), 0u);
    // The whole linear space is one request.
    EXPECT_EQ(MEM_read_bin(handle, 0, 0x880, buffer.data()), kSwOk);
}

INSTANTIATE_TEST_SUITE_P(Programs, At1608, ::testing::Range(-1, static_cast<int>(tarniv::testing::equivalent_variants().size())), [](const ::testing::TestParamInfo<int>& info) {
    return info.param < 0 ? std::string("AsSent") : "Variant" + std::to_string(info.param);
});

}  // namespace

namespace {

using tarniv::test::FailingReader;

// A failed exchange part-way through never reads as success.
TEST(At1608Link, AFailureMidwayIsReported) {
    struct Case {
        const char* name;
        int allowed;  // programs that still work
        std::function<int(int)> call;
        int status;
    };
    const Bytes data = tarniv::test::pattern(16, 1);
    Bytes buffer(16);
    const uint8_t seed[8] = {}, random[8] = {};
    const Case cases[] = {
        // select zone, then the address phase fails
        {"read address phase", 1, [&](int h) { return MEM_read_bin(h, 0x10, 16, buffer.data()); }, kSwReadFailed},
        // select, address phase, one page written, then its read-back fails
        {"write read-back", 3, [&](int h) { return MEM_write_bin(h, 0x10, 8, data.data()); }, kSwWriteFailed},
        // select zone 0, its read works (RA, RL), select zone 1 fails
        {"second zone selection", 3, [&](int h) { return MEM_read_bin(h, 0xF8, 16, buffer.data()); }, kSwNoAnswer},
        {"password counter read", 1, [&](int h) {
             uint8_t code[3] = {0xFF, 0xFF, 0xFF};
             return MEM_verify(h, 0x03, code);
         }, kSwNoAnswer},
        {"fuse read after the burn", 2, [&](int h) { return MEM_write_bin_p(h, 0, 0, nullptr); }, kSwNoAnswer},
        // cryptogram read (RA, RL), IA1, 8 x IA2, IA3, VA1, VA2, then VA3 fails
        {"authentication counter", 14, [&](int h) { return MEM_AT1608_Auth(h, random, seed); }, kSwNoAnswer},
        {"authentication final read", 16, [&](int h) { return MEM_AT1608_Auth(h, random, seed); }, kSwNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::emu::Firmware firmware;
        At1608Card card;
        firmware.microprogram().insert(&card);
        FailingReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
        reader.fail_after(c.allowed);
        EXPECT_EQ(c.call(handle), c.status);
        EXPECT_EQ(CT_close(handle), 0);
        firmware.microprogram().remove();
    }
}

}  // namespace

#include "link/handle.h"
#include "support/hex_bytes.h"
#include "support/hooked_reader.h"

namespace {

// A reader that brings back more (or fewer) answer bytes than the four the
// reset asks for: nothing reaches the caller's buffer, the length stays.
TEST(At1608Reset, AnAnswerOfTheWrongLengthLeavesTheCallersBytesAlone) {
    tarniv::test::MemoryCardRig<At1608Card> rig;
    const int handle = rig.open();
    ASSERT_NE(handle, -1);
    const Bytes reset = tarniv::test::hex("80 FF 00 00 11 06 07 62 73 40 53 50 40 43 FA 03 02 50 40 78 01 02");
    for (size_t answer_bytes : {0u, 3u, 5u, 12u}) {
        SCOPED_TRACE(answer_bytes);
        rig.reader.set_hook([answer_bytes, reset](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command != reset) return std::nullopt;
            return tarniv::emu::Response{tarniv::emu::reply_block(Bytes(answer_bytes, 0x2C), 0x0000)};
        });
        Bytes buffer(16, 0xEE);
        uint8_t length = 0x77;
        EXPECT_EQ(tarniv::mem::at1608::reset(tarniv::registry::find(handle), &length, buffer.data()), kSwNoAnswer);
        EXPECT_EQ(length, 0x77);
        EXPECT_EQ(buffer, Bytes(16, 0xEE));
        // Through MEM_Reset: detection names type 21, its reset fails twice.
        EXPECT_EQ(MEM_Reset(handle, &length, buffer.data()), kSwNoAnswer);
        EXPECT_EQ(length, 0x77);
        EXPECT_EQ(buffer, Bytes(16, 0xEE));
    }
    rig.reader.set_hook(nullptr);
    uint8_t length = 0;
    Bytes buffer(4);
    EXPECT_EQ(MEM_Reset(handle, &length, buffer.data()), kSwOk);
    EXPECT_EQ(rig.close(), 0);
}

}  // namespace

namespace {

// The statuses of a zone write by the piece that failed and how: a reader
// that spoils one program's reply (its acknowledge byte, or all its bytes).
TEST(At1608WriteZone, StatusByPieceAndFailure) {
    struct Case {
        const char* name;
        int offset, length;
        int spoiled;       // the program (from 1) whose reply is spoiled
        bool no_reply;     // no data bytes at all, else an acknowledge of 0x01
        int status;
    };
    // Programs per piece: WA, WP, read-back RA, read-back RL.
    const Case cases[] = {
        {"first piece, address phase not acknowledged", 6, 3, 1, false, kSwUnknownCard},
        {"first piece, address phase without reply", 6, 3, 1, true, kSwNoAnswer},
        {"first piece, data not acknowledged", 6, 3, 2, false, kSwNoAnswer},
        {"first piece read back without reply", 6, 3, 4, true, kSwNoAnswer},
        {"last piece, address phase not acknowledged", 6, 3, 5, false, kSwUnknownCard},
        {"last piece, data not acknowledged", 6, 3, 6, false, kSwLastPageRefused},
        {"last piece, data without reply", 6, 3, 6, true, kSwNoAnswer},
        {"full page, address phase not acknowledged", 0, 10, 1, false, kSwNoAnswer},
        {"full page, data not acknowledged", 0, 10, 2, false, kSwNoAnswer},
        {"full page read back not acknowledged", 0, 10, 3, false, kSwUnknownCard},
        {"last piece after a full page, data not acknowledged", 0, 10, 6, false, kSwLastPageRefused},
        {"nothing spoiled", 6, 3, 0, false, kSwOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::test::MemoryCardRig<At1608Card> rig;
        const int handle = rig.open();
        ASSERT_NE(handle, -1);
        auto programs = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([programs, c, &rig](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != c.spoiled) return std::nullopt;
            rig.firmware.respond(command);  // the card sees the program; only its answer is lost
            return tarniv::emu::Response{tarniv::emu::reply_block(c.no_reply ? Bytes{} : Bytes{0x01}, 0x0000)};
        });
        const Bytes data = tarniv::test::pattern(static_cast<size_t>(c.length), 2);
        EXPECT_EQ(tarniv::mem::at1608::write_zone(tarniv::registry::find(handle), c.offset, c.length, data.data(), 0),
                  c.status);
        rig.reader.set_hook(nullptr);
        EXPECT_EQ(rig.close(), 0);
    }
}

}  // namespace

namespace {

// The status of each procedure when one reply byte is not what the card sends
// (an acknowledge that reads 1, a counter other than the card's, a cryptogram
// byte changed): a reader that changes byte `index` of the `spoiled`-th
// program's real reply to `value` (index -1: a reply of that one byte alone).
TEST(At1608Replies, StatusOfEachSpoiledReplyByte) {
    struct Case {
        const char* name;
        int spoiled, index;
        uint8_t value;
        std::function<int(int handle)> call;
        int status;
    };
    using tarniv::registry::find;
    namespace at1608 = tarniv::mem::at1608;
    uint8_t code[3] = {}, fuse = 0;
    Bytes buffer(16);
    const uint8_t seed[8] = {}, random[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto verify = [&](int h) {
        code[0] = code[1] = code[2] = 0xFF;
        return MEM_verify(h, 0x03, code);
    };
    auto burn = [&](int h) {
        uint8_t secure[3] = {0xFF, 0xFF, 0xFF};
        if (MEM_verify(h, 0x73, secure) != kSwOk) return -1;
        return MEM_write_bin_p(h, 0, 0, nullptr);
    };
    auto auth = [&](int h) { return MEM_AT1608_Auth(h, random, seed); };
    // A burn: VP 1, RC 2 (the secure code), FR 3, FB 4, FR 5.
    // Authentication programs: cryptogram read RA 1, RL 2; IA1 3; IA2 4 to 11;
    // IA3 12; VA1 13; VA2 14; VA3 15; cryptogram read RA 16, RL 17.
    const Case cases[] = {
        {"zone selection, first acknowledge", 1, 0, 0x01, [](int h) { return at1608::select_zone(find(h), 2); }, kSwNoAnswer},
        {"zone selection, second acknowledge", 1, 1, 0x01, [](int h) { return at1608::select_zone(find(h), 2); }, kSwNoAnswer},
        {"read address phase", 1, 0, 0x01,
         [&](int h) { return at1608::read_zone(find(h), 0x10, 4, buffer.data(), 0); }, kSwUnknownCard},
        {"read of the first zone", 2, 0, 0x01, [&](int h) { return MEM_read_bin(h, 0x10, 4, buffer.data()); }, kSwReadFailed},
        {"password, command acknowledge", 1, 0, 0x01, verify, kSwUnknownCard},
        {"password, last byte acknowledge", 1, 1, 0x01, verify, kSwUnknownCard},
        {"password counter, acknowledge", 2, 0, 0x01, verify, kSwUnknownCard},
        {"password counter 7F", 2, 1, 0x7F, verify, kSwAttemptsBase + 7},
        {"fuse read, command acknowledge", 1, 0, 0x01, [&](int h) { return at1608::read_fuse_byte(find(h), &fuse); }, kSwNoAnswer},
        {"fuse read, address acknowledge", 1, 1, 0x01, [&](int h) { return at1608::read_fuse_byte(find(h), &fuse); }, kSwNoAnswer},
        {"fuse burn, its fuse read", 3, 1, 0x01, burn, kSwNoAnswer},
        {"fuse burn, command acknowledge", 4, 0, 0x01, burn, kSwNoAnswer},
        {"fuse burn, address acknowledge", 4, 1, 0x01, burn, kSwNoAnswer},
        {"fuse burn, fuse byte unchanged", 5, 2, 0xE0 /* rev(07) */, burn, kSwWriteFailed},
        {"authentication, cryptogram address phase", 1, 0, 0x01, auth, kSwUnknownCard},
        {"authentication, IA1", 3, 0, 0x01, auth, kSwNoAnswer},
        {"authentication, fifth IA2", 8, 0, 0x01, auth, kSwNoAnswer},
        {"authentication, IA3 not judged", 12, -1, 0x01, auth, kSwOk},  // a data byte where none belongs
        {"authentication, VA1", 13, 0, 0x01, auth, kSwNoAnswer},
        {"authentication, response acknowledge", 14, 0, 0x01, auth, kSwUnknownCard},
        {"authentication, counter acknowledge", 15, 0, 0x01, auth, kSwUnknownCard},
        {"authentication, counter EF", 15, 1, 0xEF, auth, kSwAttemptsBase + 7},
        {"authentication, counter 00", 15, 1, 0x00, auth, kSwAttemptsBase + 0},
        {"authentication, second cryptogram address phase", 16, 0, 0x01, auth, kSwUnknownCard},
        {"authentication, new cryptogram differs", 17, 7, 0x5A, auth, kSwAuthCryptogramDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::test::MemoryCardRig<At1608Card> rig;
        const int handle = rig.open();
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
        auto programs = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([programs, c, &rig](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != c.spoiled) return std::nullopt;
            tarniv::emu::Response r = rig.firmware.respond(command);
            if (c.index < 0) return tarniv::emu::Response{tarniv::emu::reply_block(Bytes{c.value}, 0xFFFF)};
            if (r.size() == 1 && static_cast<size_t>(c.index) + 2 < r[0].inf.size()) r[0].inf[c.index] = c.value;
            else ADD_FAILURE() << "no reply byte " << c.index << " in program " << c.spoiled;
            return r;
        });
        EXPECT_EQ(c.call(handle), c.status);
        rig.reader.set_hook(nullptr);
        EXPECT_EQ(rig.close(), 0);
    }
}

}  // namespace

namespace {

// A reply lost in the middle of a write leaves the card where that program
// left it: in a read with its output on the data line, after an address
// phase, or inside a page. The next call brings the bus back first, so that
// what it reads is the card's memory or a failure, never other bits with
// success, and the password presented earlier in the session still holds
// (the card's reset would take it back): every program of a write that
// crosses pages of zone 1 (written with password 1), each one's reply
// damaged in turn or brought without its bytes (the card saw it), then a
// read of the range and the same write again.
TEST(At1608Recovery, ACallAfterALostReplyReadsTheCardAndKeepsThePassword) {
    Bytes data = tarniv::test::pattern(20, 3);
    for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<uint8_t>(data[i] & 0x0F);  // leading zero bits
    constexpr int kAt = 0x104;
    for (const bool damaged : {true, false})
    for (int lost = 1; lost <= 14; ++lost) {
        SCOPED_TRACE((damaged ? "damaged reply of program " : "reply without its bytes, program ") + std::to_string(lost));
        tarniv::test::MemoryCardRig<At1608Card> rig;
        rig.card.set_config(0x12, 0x7F);  // zone 1: writes need password 1
        rig.card.set_password(1, {0x11, 0x11, 0x11});
        const int handle = rig.open();
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
        uint8_t code[3] = {0x11, 0x11, 0x11};
        ASSERT_EQ(MEM_verify(handle, 1 << 4 | 3, code), kSwOk);
        auto programs = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([programs, lost, damaged, &rig](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != lost) return std::nullopt;
            tarniv::emu::Response r = rig.firmware.respond(command);
            if (!damaged) return tarniv::emu::Response{tarniv::emu::reply_block({}, 0x9000)};
            for (tarniv::emu::Block& b : r) b.corrupt_lrc = true;
            return r;
        });
        MEM_write_bin(handle, kAt, static_cast<int>(data.size()), data.data());
        rig.reader.set_hook(nullptr);
        auto held = [&] {
            return rig.with_card([&](At1608Card& c) {
                Bytes b;
                for (size_t i = 0; i < data.size(); ++i) b.push_back(c.user(kAt + static_cast<int>(i)));
                return b;
            });
        };
        Bytes back(data.size(), 0xEE);
        if (MEM_read_bin(handle, kAt, static_cast<int>(back.size()), back.data()) == kSwOk) {
            EXPECT_EQ(back, held());
        }
        EXPECT_EQ(MEM_write_bin(handle, kAt, static_cast<int>(data.size()), data.data()), kSwOk);
        EXPECT_EQ(held(), data);
        EXPECT_EQ(rig.close(), 0);
    }
}

}  // namespace
