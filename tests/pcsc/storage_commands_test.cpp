// SPDX-License-Identifier: MIT
// The storage-card commands against an SLE4442-kind card in the virtual
// reader, without pcscd: what is refused before anything is sent, what the
// presence tests before and after a command make of it, and the answers to
// reset.
#include <gtest/gtest.h>

#include "emu/cards/sle4442.h"
#include "pcsc/storage_commands.h"
#include "support/memory_card_reader.h"

namespace tarniv::pcsc {
namespace {

using Bytes = std::vector<uint8_t>;

// What the presence test answers, call by call (the last one repeats).
std::vector<Presence> g_presence;
size_t g_presence_calls = 0;
Presence scripted_presence(int, const MemoryCard&) {
    const Presence p = g_presence[std::min(g_presence_calls, g_presence.size() - 1)];
    ++g_presence_calls;
    return p;
}

class StorageCommands : public tarniv::test::MemoryCardTest<emu::Sle4442Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        card_.type = card_.detected = 10;
        ASSERT_EQ(MEM_SetType(handle, 10), 0x9000);
        g_presence = {Presence::kPresent};
        g_presence_calls = 0;
        take_exchanges();
    }
    Result run(const Bytes& apdu) {
        return run_storage_command(handle, card_, apdu.data(), apdu.size(), scripted_presence);
    }
    MemoryCard card_;
};

TEST_F(StorageCommands, RefusedBeforeAnythingIsSent) {
    struct Case {
        Bytes apdu;
        Bytes reply;
    };
    const Case cases[] = {
        {{0xFF, 0xB0, 0x00}, {0x67, 0x00}},                                  // under four bytes
        {{0xFF, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x67, 0x00}},          // extended length
        {{0xFF, 0xB0, 0x00, 0x00, 0x02, 0x01}, {0x67, 0x00}},                // Lc disagrees with the data
        {{0xFF, 0xB0, 0x00, 0x00}, {0x67, 0x00}},                            // no Le
        {{0xFF, 0xD6, 0x00, 0x00, 0x01}, {0x67, 0x00}},                      // no data
        {{0xFF, 0x20, 0x00, 0x00, 0x04, 1, 2, 3, 4}, {0x67, 0x00}},          // a code of 4 for 3
        {{0xFF, 0x20, 0x01, 0x00, 0x03, 1, 2, 3}, {0x6A, 0x86}},             // P1 not 00
        {{0xFF, 0x24, 0x00, 0x00, 0x03, 1, 2, 3}, {0x67, 0x00}},             // old without new
        {{0xFF, 0xBA, 0x00, 0x00, 0x08}, {0x6A, 0x81}},                      // no bits on type 10
        {{0xFF, 0x82, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x6A, 0x81}},
        {{0xFF, 0xCA, 0x02, 0x00, 0x01}, {0x6A, 0x81}},                      // no fuse byte
        {{0xFF, 0xCA, 0x00, 0x00, 0x02}, {0x6C, 0x04}},                      // Le too short
        {{0xFF, 0xCA, 0x03, 0x00, 0x00}, {0x6A, 0x86}},
        {{0xFF, 0xB6, 0x00, 0x01, 0x01}, {0x6A, 0x86}},
        {{0xFF, 0xA4, 0x00, 0x00, 0x02, 0x06, 0x00}, {0x67, 0x00}},
        {{0xFF, 0xA4, 0x00, 0x01, 0x01, 0x07}, {0x6A, 0x80}},                // type 7: none
        {{0xFF, 0xA4, 0x00, 0x02, 0x01, 0x06}, {0x6A, 0x86}},
        {{0xFF, 0xB1, 0x00, 0x00, 0x03, 0x54, 0x00, 0x10}, {0x6A, 0x80}},    // offset of no bytes
        {{0xFF, 0xB1, 0x00, 0x01, 0x05, 0x54, 0x03, 0, 0, 0, 0x10}, {0x6A, 0x86}},
        {{0xFF, 0xD7, 0x00, 0x00, 0x07, 0x54, 0x03, 0, 0, 0, 0x53, 0x00}, {0x6A, 0x80}},  // empty data object
        {{0xFF, 0x55, 0x00, 0x00}, {0x6D, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.apdu));
        const Result r = run(c.apdu);
        EXPECT_EQ(r.outcome, Outcome::kReply);
        EXPECT_EQ(r.reply, c.reply);
    }
    EXPECT_EQ(take_exchanges(), 0u);
    EXPECT_EQ(g_presence_calls, 0u);
}

TEST_F(StorageCommands, AnEmptySlotNeverReadsAsAnAcceptedCode) {
    g_presence = {Presence::kAbsent};
    const Result r = run({0xFF, 0x20, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.outcome, Outcome::kCardGone);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(take_exchanges(), 0u);  // the code never went out
}

TEST_F(StorageCommands, ACardGoneByTheEndOfACommandGivesNoReply) {
    // The read itself went through (90 00 from the library): only the
    // presence test after it says the bytes were the empty slot's.
    g_presence = {Presence::kPresent, Presence::kAbsent};
    const Result r = run({0xFF, 0xB0, 0x00, 0x00, 0x10});
    EXPECT_EQ(r.outcome, Outcome::kCardGone);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(g_presence_calls, 2u);
}

TEST_F(StorageCommands, AReaderThatCannotSayIsALinkFailure) {
    g_presence = {Presence::kPresent, Presence::kUnknown};
    EXPECT_EQ(run({0xFF, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56}).outcome, Outcome::kLinkFailed);
    g_presence = {Presence::kUnknown};
    g_presence_calls = 0;
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x00, 0x10}).outcome, Outcome::kLinkFailed);
}

TEST_F(StorageCommands, ACodeAcceptedThenWrittenAndReadBack) {
    with_card([](emu::Sle4442Card& c) { c.set_code({0x12, 0x34, 0x56}); });
    EXPECT_EQ(run({0xFF, 0x20, 0x00, 0x00, 0x03, 0x11, 0x11, 0x11}).reply, (Bytes{0x63, 0xC2}));
    EXPECT_EQ(run({0xFF, 0x20, 0x00, 0x03, 0x03, 0x12, 0x34, 0x56}).reply, (Bytes{0x90, 0x00}));  // key code 3
    EXPECT_EQ(run({0xFF, 0xD6, 0x00, 0x40, 0x02, 0xAB, 0xCD}).reply, (Bytes{0x90, 0x00}));
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x40, 0x02}).reply, (Bytes{0xAB, 0xCD, 0x90, 0x00}));
    EXPECT_EQ(with_card([](emu::Sle4442Card& c) { return c.memory()[0x41]; }), 0xCD);
}

TEST(StorageAtr, TheStorageFormAndTheChipsOwn) {
    MemoryCard m;
    m.type = 10;
    const uint8_t chip[4] = {0xA2, 0x13, 0x10, 0x91};
    std::copy(chip, chip + 4, m.chip_answer);
    const Bytes atr = storage_atr(m, false);
    ASSERT_EQ(atr.size(), 20u);
    uint8_t x = 0;
    for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    EXPECT_EQ(x, 0);  // TCK makes T0 to TCK XOR to zero
    EXPECT_EQ(atr, (Bytes{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x0F, 0x00, 0x0A,
                          0x00, 0x00, 0x00, 0x00, 0x6D}));
    EXPECT_EQ(storage_atr(m, true), (Bytes{0x3B, 0x04, 0xA2, 0x13, 0x10, 0x91}));
    m.type = 255;  // not recognised: no bus, type FF
    const Bytes unknown = storage_atr(m, false);
    EXPECT_EQ(unknown[12], 0x00);
    EXPECT_EQ(unknown[14], 0xFF);
}

}  // namespace
}  // namespace tarniv::pcsc
