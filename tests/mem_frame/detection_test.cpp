// SPDX-License-Identifier: MIT
// MEM_GetType and MEM_Reset against the virtual reader with a generic
// synchronous card on its contacts: the commands in their order, the header
// table, the bus probes, the reader settings left behind, and the answers when
// a step gets a reply of the wrong length.
#include <algorithm>
#include <memory>
#include <string>

#include "emu/cards/generic_sync_card.h"
#include "fixture.h"
#include "link/status.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwUnknownCard;

namespace memtest {
namespace {

using tarniv::emu::GenericSyncCard;

const Bytes kRead5200 = {0x80, 0x17, 0x52, 0x00, 0x01};
const Bytes kRead0003 = {0x80, 0x17, 0x00, 0x03, 0x01};
const Bytes kRead0002 = {0x80, 0x17, 0x00, 0x02, 0x01};
const Bytes kLinesLow = {0x80, 0xFF, 0x00, 0x00, 0x0B, 0x05, 0x06, 0x75, 0x45, 0x76, 0x46, 0x71, 0x41, 0x78, 0x01, 0x02};
const Bytes kLinesAfterFailure = {0x80, 0xFF, 0x00, 0x00, 0x0B, 0x05, 0x06, 0x75, 0x51,
                                  0x76, 0x46, 0x71, 0x41, 0x78, 0x01, 0x02};
const Bytes kDetectionReset = {0x80, 0xFF, 0x00, 0x00, 0x1C, 0x07, 0x08, 0x72, 0x42, 0x50, 0x52, 0x62,
                               0x40, 0x73, 0x43, 0x07, 0x08, 0x53, 0x81, 0x50, 0x81, 0x40, 0x81, 0x43,
                               0x81, 0xFA, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
const Bytes kCommonReset = {0x80, 0xFF, 0x00, 0x00, 0x10, 0x05, 0x06, 0x73, 0x62, 0x53, 0x50,
                            0x40, 0x43, 0xFA, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
Bytes probe(uint8_t d) {
    return {0x80, 0xFF, 0x00, 0x00, 0x21, 0x41, 0x02, 0x50, 0x40, 0x06, 0x07, 0x72, 0x42, 0x50, 0x52, 0x81, 0x42, 0x40,
            0x3A, 0x04, 0x12, 0x50, 0x40, d,    0x01, 0x02, 0x62, 0x50, 0x38, 0x01, 0x02, 0x01, 0x02, 0x40, 0x72,
            0x78, 0x01, 0x02};
}
// The type-20 card's reset (a page read of four bytes) and status register read.
const Bytes kType20Reset = {
    0x80, 0xFF, 0x00, 0x00, 0x34, 0x03, 0x04, 0x72, 0x73, 0x75, 0x76, 0x04, 0x05, 0x45, 0x43, 0x55, 0x53, 0x45, 0x3A, 0x04,
    0x16, 0x52, 0x42, 0x4A, 0x3A, 0x04, 0x16, 0x52, 0x42, 0x00, 0x3A, 0x04, 0x16, 0x52, 0x42, 0x00, 0x3A, 0x04, 0x16, 0x52,
    0x42, 0x00, 0xF9, 0x02, 0x52, 0x42, 0xFA, 0x03, 0x52, 0x42, 0x07, 0x00, 0x01, 0x55, 0x78, 0x01, 0x07};
const Bytes kType20Status = {0x80, 0xFF, 0x00, 0x00, 0x16, 0x02, 0x03, 0x52, 0x45, 0x42, 0x3A, 0x04, 0x16, 0x52,
                             0x42, 0xEA, 0x3A, 0x03, 0x52, 0x07, 0x42, 0x00, 0x01, 0x55, 0x78, 0x01, 0x07};
Bytes write(Bytes read, uint8_t value) {
    read.push_back(value);
    return read;
}

// The commands of one detection up to and including the detection reset, for
// a reader holding `interface` at 52 00 and `lines` at 00 02.
std::vector<Bytes> detection_start(uint8_t interface, uint8_t lines) {
    return {kRead5200, write(kRead5200, static_cast<uint8_t>((interface & 0x7C) | 0x01)),
            kLinesLow, kRead0003,
            write(kRead0003, 0x01), kRead0002,
            write(kRead0002, lines != 0 ? 0x01 : 0x00), kDetectionReset};
}
std::vector<Bytes> known_card_end(uint8_t interface) {
    const uint8_t written = static_cast<uint8_t>((interface & 0x7C) | 0x01);
    return {kRead5200, write(kRead5200, static_cast<uint8_t>(written | 0x80))};
}
std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

size_t count(const std::vector<Bytes>& commands, const Bytes& c) {
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), c));
}

Response reply(const Bytes& data, uint16_t status = 0xFFFF) { return {tarniv::emu::reply_block(data, status)}; }

class Detection : public MemTest {
protected:
    std::shared_ptr<GenericSyncCard> insert(GenericSyncCard::Answer answer) {
        auto card = std::make_shared<GenericSyncCard>(answer);
        firmware.insert_contact_card(card);
        return card;
    }
    // Answers `command` with `response` the first `times` times it comes.
    void answer_with(const Bytes& command, Response response, int times = 1000) {
        auto left = std::make_shared<int>(times);
        reader.set_hook([=](const Bytes& c) -> std::optional<Response> {
            if (c != command || *left == 0) return std::nullopt;
            --*left;
            return response;
        });
    }
};

TEST_F(Detection, Sle4442HeaderSequenceAndSettings) {
    insert({0xA2, 0x13, 0x10, 0x91});
    ICC_set_NAD(handle, 19);  // detection talks on node address 0x12 whatever came before
    firmware.set_setting(0x52, 0x00, {0xF6});
    firmware.set_setting(0x00, 0x02, {0x00});
    server.clear_exchanges();
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 10);
    EXPECT_EQ(stored_type(), 10);
    EXPECT_EQ(commands(), detection_start(0xF6, 0x00) + known_card_end(0xF6));
    for (const auto& e : server.exchanges()) EXPECT_EQ(e.nad, 0x12);
    EXPECT_EQ(tarniv::registry::find(handle)->nad, 0x12);
    EXPECT_EQ(firmware.setting(0x52, 0x00), Bytes{0xF5});  // (F6 & 7C) | 01, then bit 7
    EXPECT_EQ(firmware.setting(0x00, 0x03), Bytes{0x01});
    EXPECT_EQ(firmware.setting(0x00, 0x02), Bytes{0x00});
}

TEST_F(Detection, HeaderTable) {
    struct Case {
        GenericSyncCard::Answer answer;
        int type;
    };
    const Case cases[] = {
        {{0xA2, 0x13, 0x10, 0x91}, 10}, {{0xED, 0x45, 0x00, 0x00}, 18}, {{0xED, 0x05, 0x00, 0x00}, 11},
        {{0xED, 0xED, 0x00, 0x00}, 11}, {{0x92, 0x23, 0x10, 0x91}, 9},  {{0x03, 0xFC, 0x01, 0x02}, 9},
        {{0x2C, 0xAA, 0x55, 0xA5}, 21}, {{0xF0, 0xF0, 0xF0, 0xF0}, 15}, {{0x01, 0xF6, 0x00, 0x00}, 13},
        {{0x00, 0x04, 0x00, 0x00}, 12}, {{0x99, 0x04, 0x12, 0x34}, 12}, {{0x80, 0xFF, 0x00, 0x00}, 11},
        {{0xFE, 0xAA, 0x00, 0x00}, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        insert(c.answer);
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(stored_type(), c.type);
        EXPECT_EQ(firmware.setting(0x52, 0x00)[0] & 0x81, 0x81);
    }
}

TEST_F(Detection, UnknownHeaderRestoresTheReader) {
    insert({0x12, 0x34, 0x56, 0x78});
    firmware.set_setting(0x52, 0x00, {0x2A});
    ASSERT_EQ(MEM_SetType(handle, 10), kSwOk);
    server.clear_exchanges();
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(handle, &type), kSwUnknownCard);
    EXPECT_EQ(type, 255);
    EXPECT_EQ(stored_type(), 255);
    EXPECT_EQ(firmware.setting(0x52, 0x00), Bytes{0x2A});
    const std::vector<Bytes> failure_end = {write(kRead5200, 0x2A), kLinesAfterFailure};
    EXPECT_EQ(commands(), detection_start(0x2A, 0x01) + failure_end);
}

TEST_F(Detection, SilentCardIsProbedOnTheBus) {
    struct Case {
        const char* name;
        GenericSyncCard::Answer answer;
        bool card;
    };
    // A card that keeps the data line low or high, and an empty slot (the line floats high).
    for (const Case& c : {Case{"low", {0, 0, 0, 0}, true}, Case{"high", {0xFF, 0xFF, 0xFF, 0xFF}, true},
                          Case{"no card", {}, false}}) {
        SCOPED_TRACE(c.name);
        if (c.card)
            insert(c.answer);
        else
            firmware.remove_contact_card();
        const uint8_t before = firmware.setting(0x52, 0x00).at(0);
        server.clear_exchanges();
        unsigned char type = 0;
        // Neither device byte is acknowledged, and the type-20 reset finds no
        // such chip: its status register read shows none.
        EXPECT_EQ(MEM_GetType(handle, &type), kSwUnknownCard);
        EXPECT_EQ(type, 255);
        const auto sent = commands();
        ASSERT_EQ(sent.size(), 14u);
        EXPECT_EQ(sent[8], probe(0x45));
        EXPECT_EQ(sent[9], probe(0x05));
        EXPECT_EQ(sent[10], kType20Reset);
        EXPECT_EQ(sent[11], kType20Status);
        EXPECT_EQ(sent[12], write(kRead5200, before));
        EXPECT_EQ(sent[13], kLinesAfterFailure);
    }
}

TEST_F(Detection, AcknowledgedProbeNamesTheBusCard) {
    insert({0xFF, 0xFF, 0xFF, 0xFF});
    // A bus device holding the data line low under the acknowledge clock.
    answer_with(probe(0x45), reply({0x00}));
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 8);
    EXPECT_EQ(count(commands(), probe(0x05)), 0u);
    EXPECT_EQ(commands().back()[4], 0x01);  // ends with the 52 00 write
    EXPECT_EQ(firmware.setting(0x52, 0x00)[0] & 0x80, 0x80);

    server.clear_exchanges();
    answer_with(probe(0x05), reply({0x00}));
    EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 19);
    EXPECT_EQ(count(commands(), probe(0x45)), 1u);
}

TEST_F(Detection, WrongReplyLengthAtEachStep) {
    struct Case {
        const char* name;
        GenericSyncCard::Answer answer;
        Bytes command;
        Response response;
    };
    const Case cases[] = {
        {"52 00 read, no byte", {0xA2, 0x13, 0, 0}, kRead5200, reply({}, kSwOk)},
        {"52 00 read, two bytes", {0xA2, 0x13, 0, 0}, kRead5200, reply({0x01, 0x02}, kSwOk)},
        {"detection reset, three bytes", {0xA2, 0x13, 0, 0}, kDetectionReset, reply({0xA2, 0x13, 0x10})},
        {"detection reset, five bytes", {0xA2, 0x13, 0, 0}, kDetectionReset, reply({0xA2, 0x13, 0x10, 0x91, 0})},
        {"first probe, no byte", {0xFF, 0xFF, 0xFF, 0xFF}, probe(0x45), reply({})},
        {"second probe, two bytes", {0xFF, 0xFF, 0xFF, 0xFF}, probe(0x05), reply({0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.answer);
        ASSERT_EQ(MEM_SetType(handle, 12), kSwOk);
        answer_with(c.command, c.response);
        unsigned char type = 0x77;
        EXPECT_EQ(MEM_GetType(handle, &type), kSwNoAnswer);
        EXPECT_EQ(type, 0x77);
        EXPECT_EQ(stored_type(), 12);
        reader.set_hook(nullptr);
    }
}

TEST_F(Detection, LaterSettingReadsUseTheFirstByteThatCame) {
    // Only the first read of 52 00 must bring exactly one byte; the read of
    // 00 02 and the fresh read of 52 00 at the end take the first byte of
    // whatever came, and one that brings nothing leaves 00 02 off and 52 00
    // unwritten.
    struct Case {
        const char* name;
        Bytes lines_reply, interface_reply;
        std::vector<Bytes> end;
    };
    const Case cases[] = {
        {"two bytes each", {0x05, 0x00}, {0x10, 0x20}, {write(kRead0002, 0x01), kDetectionReset, kRead5200,
                                                        write(kRead5200, 0x90)}},
        {"nothing", {}, {}, {write(kRead0002, 0x00), kDetectionReset, kRead5200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert({0xA2, 0x13, 0x10, 0x91});
        auto reads_5200 = std::make_shared<int>(0);
        reader.set_hook([=](const Bytes& command) -> std::optional<Response> {
            if (command == kRead0002) return reply(c.lines_reply, kSwOk);
            if (command == kRead5200 && ++*reads_5200 == 2) return reply(c.interface_reply, kSwOk);
            return std::nullopt;
        });
        server.clear_exchanges();
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
        EXPECT_EQ(type, 10);
        const auto sent = commands();
        ASSERT_EQ(sent.size(), 6 + c.end.size());
        EXPECT_EQ(std::vector<Bytes>(sent.begin() + 6, sent.end()), c.end);
        reader.set_hook(nullptr);
    }
}

// ---- MEM_Reset ----

using Reset = Detection;

TEST_F(Reset, Type10CardGivesItsAnswer) {
    auto card = insert({0xA2, 0x13, 0x10, 0x91});
    ASSERT_EQ(MEM_SetType(handle, 255), kSwOk);
    server.clear_exchanges();
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0xA2, 0x13, 0x10, 0x91}));
    EXPECT_EQ(stored_type(), 10);
    EXPECT_EQ(commands(), detection_start(0x06, 0x01) + known_card_end(0x06) + std::vector<Bytes>{kCommonReset});
    EXPECT_EQ(card->resets(), 2);  // the detection reset and the common reset, both read by the chip
}

TEST_F(Reset, SoftFailureDetectsAgainAndRetriesOnce) {
    insert({0xA2, 0x13, 0x10, 0x91});
    struct Case {
        const char* name;
        int bad_resets;
        int status;
    };
    for (const Case& c : {Case{"first reset FF", 1, kSwOk}, Case{"both resets FF", 2, kSwNoAnswer}}) {
        SCOPED_TRACE(c.name);
        server.clear_exchanges();
        answer_with(kCommonReset, reply({0xFF, 0x13, 0x10, 0x91}), c.bad_resets);
        unsigned char length = 0, answer[8] = {};
        EXPECT_EQ(MEM_Reset(handle, &length, answer), c.status);
        EXPECT_EQ(count(commands(), kDetectionReset), 2u);
        EXPECT_EQ(count(commands(), kCommonReset), 2u);
        EXPECT_EQ(length, c.status == kSwOk ? 4 : 0);
    }
}

TEST_F(Reset, FirstByteZeroIsASoftFailureToo) {
    insert({0xA2, 0x13, 0x10, 0x91});
    answer_with(kCommonReset, reply({0x00, 0x13, 0x10, 0x91}), 1);
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(count(commands(), kCommonReset), 2u);
}

TEST_F(Reset, WrongResetLengthInStageOneIsFinal) {
    insert({0xA2, 0x13, 0x10, 0x91});
    for (const Bytes& data : {Bytes{0xA2, 0x13, 0x10}, Bytes{0xA2, 0x13, 0x10, 0x91, 0x00}, Bytes{}}) {
        SCOPED_TRACE(data.size());
        server.clear_exchanges();
        answer_with(kCommonReset, reply(data));
        unsigned char length = 0x55, answer[8] = {};
        EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwNoAnswer);
        EXPECT_EQ(length, 0x55);
        EXPECT_EQ(count(commands(), kDetectionReset), 1u);
        EXPECT_EQ(count(commands(), kCommonReset), 1u);
    }
}

TEST_F(Reset, UnknownCardAfterTwoDetections) {
    insert({0x12, 0x34, 0x56, 0x78});
    unsigned char length = 0x55, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwNoAnswer);
    EXPECT_EQ(count(commands(), kDetectionReset), 2u);
    EXPECT_EQ(count(commands(), kCommonReset), 0u);
    EXPECT_EQ(stored_type(), 255);
    EXPECT_EQ(length, 0x55);
}

TEST_F(Reset, StageTwoAfterAFailedFirstDetection) {
    insert({0xA2, 0x13, 0x10, 0x91});
    // The first detection gets no answer at its first step: the type stays
    // unknown, and the second detection names the card.
    answer_with(kRead5200, reply({}, kSwOk), 1);
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(count(commands(), kDetectionReset), 1u);
    EXPECT_EQ(count(commands(), kCommonReset), 1u);

    // In stage 2 a soft failure of the common reset is final.
    server.clear_exchanges();
    ASSERT_EQ(MEM_SetType(handle, 255), kSwOk);
    auto first = std::make_shared<bool>(true);
    reader.set_hook([=](const Bytes& c) -> std::optional<Response> {
        if (c == kRead5200 && *first) {
            *first = false;
            return reply({}, kSwOk);
        }
        if (c == kCommonReset) return reply({0xFF, 0xFF, 0xFF, 0xFF});
        return std::nullopt;
    });
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwNoAnswer);
    EXPECT_EQ(count(commands(), kCommonReset), 1u);
}

TEST_F(Reset, StaleTypeWithoutAFamilyIsRefused) {
    // Detection fails before naming a type, and the stored code is none of ours.
    insert({0xA2, 0x13, 0x10, 0x91});
    ASSERT_EQ(MEM_SetType(handle, 44), kSwOk);
    answer_with(kRead5200, reply({}, kSwOk));
    unsigned char length = 0x55, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwNoAnswer);
    EXPECT_EQ(stored_type(), 44);
    EXPECT_EQ(count(commands(), kCommonReset), 0u);
}

TEST_F(Reset, BusCardWithoutItsFamilyFailsAfterTheRetry) {
    // Only the detection probe is answered: the card does not acknowledge the
    // type-8 reset's own address probe, so that reset fails both times.
    insert({0xFF, 0xFF, 0xFF, 0xFF});
    answer_with(probe(0x45), reply({0x00}));
    unsigned char length = 0x55, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwNoAnswer);
    EXPECT_EQ(stored_type(), 8);
    EXPECT_EQ(count(commands(), kDetectionReset), 2u);
    EXPECT_EQ(length, 0x55);
}

}  // namespace
}  // namespace memtest
