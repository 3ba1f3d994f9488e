// SPDX-License-Identifier: MIT
// ICC_reset, ICC_present, ICC_set_NAD against the virtual reader.
#include "link/status.h"
#include "reader_fixture.h"

using tarniv::kSwOk, tarniv::kSwFailed;

namespace icctest {
namespace {

constexpr int kNoCard = tarniv::emu::Firmware::kSwNoCard;
const Bytes kPresence = {0x80, 0x17, 0x01, 0x01, 0x00};
const Bytes kModeRead = {0x80, 0x17, 0x02, 0x00, 0x01};

using Reset = ReaderTest;

TEST_F(Reset, ReturnsTheCardsAnswerToReset) {
    unsigned char length = 0, reply[255];
    EXPECT_EQ(ICC_reset(handle, &length, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + length), tarniv::emu::ProcessorCard::default_atr());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].command, (Bytes{0x00, 0x12, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent()[0].frame, (Bytes{0x12, 0x00, 0x05, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05}));
}

TEST_F(Reset, EmptySlotAnswersWithTheReadersStatus) {
    firmware.remove_card();
    unsigned char length = 99, reply[255];
    EXPECT_EQ(ICC_reset(handle, &length, reply), kNoCard);
    EXPECT_EQ(length, 0);
}

TEST_F(Reset, ShortReplyBlockGivesItsPcb) {
    reader.set_hook([](const Bytes&) -> std::optional<Response> {
        Block b;
        b.inf = {0x3B};
        b.pcb = 0x42;
        return Response{b};
    });
    unsigned char length = 99, reply[255];
    EXPECT_EQ(ICC_reset(handle, &length, reply), 0x42);
    EXPECT_EQ(length, 0);
}

TEST_F(Reset, BadHandlesTouchNothing) {
    for (int bad : {0, -1, 0x1234}) {
        unsigned char length = 77, reply[255];
        EXPECT_EQ(ICC_reset(bad, &length, reply), kSwFailed);
        EXPECT_EQ(length, 77);
        EXPECT_EQ(ICC_present(bad), kSwFailed);
        ICC_set_NAD(bad, 21);
    }
    EXPECT_TRUE(sent().empty());
}

using Presence = ReaderTest;

TEST_F(Presence, FollowsTheSlot) {
    EXPECT_EQ(ICC_present(handle), kSwOk);
    firmware.remove_card();
    EXPECT_EQ(ICC_present(handle), kNoCard);
    firmware.insert_card(card);
    EXPECT_EQ(ICC_present(handle), kSwOk);
    for (const auto& ex : sent()) EXPECT_EQ(ex.command, kPresence);
}

TEST_F(Presence, GoesOutOnTheDefaultAddressAndKeepsTheChosenOne) {
    ICC_set_NAD(handle, 19);
    EXPECT_EQ(ICC_present(handle), kSwOk);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].nad, 0x12);
    EXPECT_EQ(nad_in_use(), 0x13);
}

TEST_F(Presence, RestoresTheAddressAlsoWhenTheReaderFails) {
    ICC_set_NAD(handle, 19);
    reader.set_hook([](const Bytes& c) -> std::optional<Response> {
        if (c == kPresence) return Response{Block{{}, 0x07}};
        return std::nullopt;
    });
    EXPECT_EQ(ICC_present(handle), 0x07);
    EXPECT_EQ(nad_in_use(), 0x13);
}

TEST_F(Presence, ForgetsTheMemoryCardType) {
    record()->card_type = 12;
    ICC_present(handle);
    EXPECT_EQ(record()->card_type, 255);
}

using NodeAddress = ReaderTest;

TEST_F(NodeAddress, PlainValues) {
    struct Case {
        int before, argument;
        uint8_t after;
    };
    const Case cases[] = {
        {18, 19, 0x13},  {19, 18, 0x12},  {18, 0x113, 0x13}, {18, 22, 0x12},
        {19, 17, 0x13}, {19, -1, 0x13}, {18, 0x1213, 0x13},
    };
    for (const Case& c : cases) {
        ICC_set_NAD(handle, c.before);
        server.clear_exchanges();
        ICC_set_NAD(handle, c.argument);
        EXPECT_TRUE(sent().empty()) << c.argument;
        EXPECT_EQ(nad_in_use(), c.after) << c.before << " then " << c.argument;
    }
}

TEST_F(NodeAddress, ModeValuesRewriteSettingTwoHundred) {
    struct Case {
        int argument;
        uint8_t stored, written;
    };
    const Case cases[] = {{20, 0x35, 0x25}, {21, 0x25, 0x35}, {20, 0x25, 0x25}, {21, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        ICC_set_NAD(handle, 19);  // the setting commands go out on 0x12 whatever the handle had
        firmware.set_setting(0x02, 0x00, {c.stored});
        server.clear_exchanges();
        ICC_set_NAD(handle, c.argument);
        const auto ex = sent();
        ASSERT_EQ(ex.size(), 2u);
        EXPECT_EQ(ex[0].nad, 0x12);
        EXPECT_EQ(ex[0].command, kModeRead);
        EXPECT_EQ(ex[1].nad, 0x12);
        EXPECT_EQ(ex[1].command, (Bytes{0x80, 0x17, 0x02, 0x00, 0x01, c.written}));
        EXPECT_EQ(firmware.setting(0x02, 0x00), Bytes{c.written});
        EXPECT_EQ(nad_in_use(), 0x13);
    }
}

TEST_F(NodeAddress, FailedSettingReadSendsNoWrite) {
    // A refused read, and a read that says 90 00 but brings no byte to modify.
    const Response answers[] = {Response{tarniv::emu::reply_block({}, 0x6A82)},
                                Response{tarniv::emu::reply_block({}, kSwOk)}};
    for (const Response& answer : answers) {
        reader.set_hook([&](const Bytes& c) -> std::optional<Response> {
            if (c == kModeRead) return answer;
            return std::nullopt;
        });
        firmware.set_setting(0x02, 0x00, {0x35});
        ICC_set_NAD(handle, 18);
        server.clear_exchanges();
        ICC_set_NAD(handle, 21);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].command, kModeRead);
        EXPECT_EQ(firmware.setting(0x02, 0x00), Bytes{0x35});
        EXPECT_EQ(nad_in_use(), 0x13);
    }
}

TEST_F(NodeAddress, WriteRefusedStillEndsOnTheAlternateAddress) {
    reader.set_hook([](const Bytes& c) -> std::optional<Response> {
        if (c.size() == 6 && starts(c, 5) == kModeRead) return Response{tarniv::emu::reply_block({}, 0x6581)};
        return std::nullopt;
    });
    ICC_set_NAD(handle, 20);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(nad_in_use(), 0x13);
}

}  // namespace
}  // namespace icctest
